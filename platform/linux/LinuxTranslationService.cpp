#include "platform/TranslationService.h"

namespace Corvane::Platform {
namespace {

// This machine has no translation layer: the system does not know the question.
class LinuxTranslationService final : public TranslationService
{
public:
    TranslationAnswer runningTranslated() override { return {TranslationAnswer::Outcome::NoSuchEntry, 0}; }
};

} // namespace

std::unique_ptr<TranslationService> TranslationService::createDefault()
{
    return std::make_unique<LinuxTranslationService>();
}

} // namespace Corvane::Platform
