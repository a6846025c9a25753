/*
 * Maps each command result to a fixed lower-case text, a string literal the caller must not free;
 * a value outside the enum gives "?".
 */
#include "command/LightCommandOutcome.h"

namespace lccommand {

const char* ResultName(LightCommandResult result) {
    switch (result) {
    case LightCommandResult::Done:
        return "done";
    case LightCommandResult::NotDone:
        return "not done";
    case LightCommandResult::Refused:
        return "refused";
    case LightCommandResult::NotConnected:
        return "not connected";
    case LightCommandResult::LinkLost:
        return "link lost";
    }
    return "?";
}

} // namespace lccommand
