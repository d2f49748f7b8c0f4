#pragma once

#include <stdexcept>
#include <string>

namespace Corvane {

// An error that stops a whole operation; `what` is the message followed by "(file:line)" of the throw.
class CException : public std::exception
{
public:
    CException(const std::string& message, const std::string& sourceFile, int line);
    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

} // namespace Corvane

#define CORVANE_THROW(message) throw ::Corvane::CException((message), __FILE__, __LINE__)
