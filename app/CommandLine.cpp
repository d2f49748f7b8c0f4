/*
 * Turns the arguments into a CommandLine in one pass, with a state that says what the next
 * argument means. An option name only sets the state, and the argument after it is stored as its
 * value, even if it looks like an option itself. An argument that fits nothing is skipped and does
 * not make the result invalid.
 */
#include "app/CommandLine.h"

namespace Corvane::Updater {

const char* const usageText =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]";
const char* const exampleText =
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Corvane/My Product.app\" myarg1 "
    "myarg2";

std::string quoteRelaunchArgument(const std::string& argument)
{
    if (argument.empty())
        return "\"\"";
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    // Each end is tested alone, so "a with only a leading quote gains just the closing one, and a
    // lone quote character stays as it is.
    if (argument.front() != '"')
        quoted.push_back('"');
    quoted += argument;
    if (argument.back() != '"')
        quoted.push_back('"');
    return quoted;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    enum class Expect { Nothing, Sku, Server, Affinity, Relaunch };
    CommandLine result;
    Expect state = Expect::Nothing;
    for (const std::string& argument : arguments)
    {
        switch (state)
        {
        // Nothing leaves this state, so a later "--server" or a second "--" goes to the product as
        // well.
        case Expect::Relaunch:
            result.relaunchArguments.push_back(quoteRelaunchArgument(argument));
            continue;
        case Expect::Sku:
            result.productSku = argument;
            state = Expect::Nothing;
            continue;
        case Expect::Server:
            result.serverUrl = argument;
            state = Expect::Nothing;
            continue;
        case Expect::Affinity:
            result.affinity = argument;
            state = Expect::Nothing;
            continue;
        case Expect::Nothing:
            break;
        }
        if (argument == "--product-sku")
            state = Expect::Sku;
        else if (argument == "--server")
            state = Expect::Server;
        else if (argument == "--affinity")
            state = Expect::Affinity;
        else if (argument == "--")
            state = Expect::Relaunch;
    }
    // A list that ends in "--server" is invalid even when it has an SKU; one that ends in "--" is
    // accepted and has no relaunch arguments.
    const bool waitingForValue = state == Expect::Sku || state == Expect::Server || state == Expect::Affinity;
    result.valid = !waitingForValue && !result.productSku.empty();
    return result;
}

} // namespace Corvane::Updater
