#pragma once

#include <stdexcept>

namespace Corvane::Tools {

// Why a release cannot be published: the message is meant for the maker who ran the publishing tool.
class PublishError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace Corvane::Tools
