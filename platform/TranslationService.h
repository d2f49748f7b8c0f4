#pragma once

#include <cstdint>
#include <memory>

namespace Corvane::Platform {

// The answer of the system to "does this process run translated?" (an Intel build on Apple silicon).
struct TranslationAnswer
{
    enum class Outcome
    {
        Answered,    // `value` holds the system's answer: 0 native, 1 translated
        NoSuchEntry, // the system does not know the question (an Intel machine)
        Failed       // the question failed for another reason
    };
    Outcome outcome = Outcome::NoSuchEntry;
    std::int32_t value = 0;
};

class TranslationService
{
public:
    virtual ~TranslationService() = default;

    virtual TranslationAnswer runningTranslated() = 0;

    static std::unique_ptr<TranslationService> createDefault();
};

} // namespace Corvane::Platform
