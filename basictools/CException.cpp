#include "basictools/CException.h"

namespace Corvane {

CException::CException(const std::string& message, const std::string& sourceFile, int line)
    : text(message + "(" + sourceFile + ":" + std::to_string(line) + ")")
{
}

} // namespace Corvane
