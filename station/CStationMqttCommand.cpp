/*
 * Turns the JSON payload of an MQTT command into an MqttCommand and builds the JSON text of the
 * answer to it. Parse checks size and nesting, then reads the fields in a fixed order and stops at
 * the first one that is wrong, with a reason in words. What it has filled in by then is enough for
 * Refusal; a parsed command is answered with Reply from a worker's outcome, or with RecipeReply
 * from a recipe's application. The three answers start from the same Base fields, so a client can
 * match them by id. Nothing here keeps state between calls or touches the broker.
 */
#include "station/CStationMqttCommand.h"

#include "station/CStationCommandBody.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>

namespace lcstation {

using nlohmann::json;

namespace {

// A field that Parse did not get to is empty in the command and goes out as null, so the three
// keys are present in every answer.
json Base(const MqttCommand& command) {
    json reply = json::object();
    // The id is held as JSON text, so parsing it again gives back the sender's own type: 7 is held
    // as 7 and returns as a number, "7" is held with its quotes and returns as a string.
    reply["id"] = command.id.empty() ? json(nullptr) : json::parse(command.id, nullptr, false);
    reply["controller"] = command.controller.empty() ? json(nullptr) : json(command.controller);
    reply["command"] = command.name.empty() ? json(nullptr) : json(command.name);
    return reply;
}

} // namespace

// Accepts a name that can stand as one level of an MQTT topic: the separator '/' and the wildcards
// '+' and '#' fall outside the set, as do spaces. An empty name would make an empty level and is
// refused too.
bool CStationMqttCommand::TopicLevel(const std::string& text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// On false, out keeps what was read before the failing check, and the refusal is built from it.
// The order of the checks therefore decides what a refusal can name; moving one up may turn an id
// or controller in the answer into null.
bool CStationMqttCommand::Parse(const std::string& payload, MqttCommand& out, std::string& reason) {
    out = MqttCommand();
    if (payload.size() > kMqttPayloadLimit) {
        reason = "payload of " + std::to_string(payload.size()) + " bytes, over the limit of " +
                 std::to_string(kMqttPayloadLimit);
        return false;
    }
    // Measured on the raw bytes before the parse, so a payload nested too deeply is never built
    // into a document.
    if (CStationCommandBody::JsonDepth(payload.data(), payload.size()) > kMqttPayloadDepth) {
        reason = "payload nested deeper than " + std::to_string(kMqttPayloadDepth) + " levels";
        return false;
    }
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // test catches together with arrays and bare values.
    const json doc = json::parse(payload, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        reason = "the payload is not a JSON object";
        return false;
    }
    // The fields that address the reply first, so even a refusal reaches its sender.
    if (const auto id = doc.find("id"); id != doc.end()) {
        // The limit counts the bytes of the decoded text, without the quotes and escapes that dump
        // adds. A fraction such as 1.5, a boolean or null is refused.
        if (id->is_string() && id->get_ref<const std::string&>().size() <= 128)
            out.id = id->dump();
        else if (id->is_number_integer() || id->is_number_unsigned())
            out.id = id->dump();
        else {
            reason = "'id' wants a text of at most 128 characters or a whole number";
            return false;
        }
    }
    // The client becomes the last level of the reply topic, so it must pass the topic rule before
    // it is stored: "a/b" would add a level.
    if (const auto client = doc.find("client"); client != doc.end()) {
        if (!client->is_string() || !TopicLevel(client->get<std::string>())) {
            reason = "'client' wants 1 to 64 letters, digits, '.', '_' or '-'";
            return false;
        }
        out.client = client->get<std::string>();
    }
    const auto name = doc.find("command");
    const auto controller = doc.find("controller");
    // Recipe is told apart before the general command check because it alone goes without a
    // controller. A payload lacking both command and controller is thus refused for the controller
    // first.
    if (name != doc.end() && name->is_string() && name->get<std::string>() == "recipe") {
        out.name = "recipe";
        const auto recipe = doc.find("recipe");
        if (controller != doc.end()) {
            reason = "a recipe spans its controllers: give no 'controller'";
            return false;
        }
        if (recipe == doc.end() || !recipe->is_string() ||
            !TopicLevel(recipe->get<std::string>())) {
            reason = "'recipe' wants the name of a recipe";
            return false;
        }
        out.recipe = recipe->get<std::string>();
    } else if (controller == doc.end() || !controller->is_string() ||
               !TopicLevel(controller->get<std::string>())) {
        reason = "'controller' wants the name of a controller";
        return false;
    } else {
        out.controller = controller->get<std::string>();
    }
    if (name == doc.end() || !name->is_string()) {
        reason = "'command' wants one of set, all_on, all_off, status, recipe";
        return false;
    }
    const std::string kind = name->get<std::string>();
    // A field that does not belong to the command is refused instead of ignored, so a misspelt
    // "levl" beside "on" cannot pass as a plain switch. {"command": "all_on", "controller": "A",
    // "level": 5} fails here as well.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        const bool common =
            key == "id" || key == "client" || key == "controller" || key == "command";
        const bool setKey = key == "channel" || key == "level" || key == "on";
        if (!common && !(kind == "set" && setKey) && !(kind == "recipe" && key == "recipe")) {
            // Names from the payload are cut to 32 bytes, which bounds the text echoed in the
            // answer.
            reason = "unknown field '" + key.substr(0, 32) + "' for command '" +
                     kind.substr(0, 32) + "'";
            return false;
        }
    }
    if (kind == "all_on") {
        out.command.kind = CommandKind::AllOn;
    } else if (kind == "all_off") {
        out.command.kind = CommandKind::AllOff;
    } else if (kind == "status") {
        out.command.kind = CommandKind::Status;
    } else if (kind == "recipe") {
        out.command.kind = CommandKind::SetChannels; // carried out by the station's recipes
    } else if (kind == "set") {
        out.command.kind = CommandKind::SetChannel;
        const auto channel = doc.find("channel");
        // The range is tested as long long before the value is narrowed to int; 3.0 is a
        // floating-point number in JSON and is refused. Whether the controller has that channel is
        // not checked here.
        if (channel == doc.end() || !channel->is_number_integer() ||
            channel->get<long long>() < 0 || channel->get<long long>() > 1024) {
            reason = "'channel' wants a channel number";
            // Set on the failing paths of "set" too, so the refusal names the command; an unknown
            // command leaves it empty and is answered with null.
            out.name = kind;
            return false;
        }
        out.command.channel = channel->get<int>();
        if (const auto level = doc.find("level"); level != doc.end()) {
            if (!level->is_number() || !std::isfinite(level->get<double>())) {
                reason = "'level' wants a number";
                out.name = kind;
                return false;
            }
            out.command.level = level->get<double>();
        }
        if (const auto on = doc.find("on"); on != doc.end()) {
            if (!on->is_boolean()) {
                reason = "'on' wants true or false";
                out.name = kind;
                return false;
            }
            out.command.on = on->get<bool>();
        }
        if (!out.command.level && !out.command.on) {
            reason = "'set' wants a level, on, or both";
            out.name = kind;
            return false;
        }
    } else {
        reason = "unknown command '" + kind.substr(0, 32) +
                 "'; commands: set, all_on, all_off, status, recipe";
        return false;
    }
    out.name = kind;
    return true;
}

std::string CStationMqttCommand::Reply(const MqttCommand& command, const CommandOutcome& outcome) {
    json reply = Base(command);
    reply["result"] = ResultName(outcome.result);
    reply["error"] = outcome.error.empty() ? json(nullptr) : json(outcome.error);
    // A change is saved once it is done (a change the state file could not take is not_saved).
    if (command.command.kind != CommandKind::Status)
        reply["saved"] = outcome.result == StationResult::Done;
    // The driver's fields are added only for a status that was read; a failed one carries just the
    // result and the error.
    if (command.command.kind == CommandKind::Status && outcome.result == StationResult::Done) {
        reply["driver_result"] = outcome.driverResult;
        reply["status"] = outcome.status;
        reply["status_text"] = outcome.statusText;
    }
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string CStationMqttCommand::RecipeReply(const MqttCommand& command,
                                             const RecipeApplication& application) {
    json reply = Base(command);
    const json answer = CStationRecipes::ApplicationJson(application);
    reply["recipe"] = command.recipe;
    // Nothing was applied in this case, so the answer has no "controllers", "saved" or
    // "fully_applied" field.
    if (application.unknown || application.refused) {
        reply["result"] = "refused";
        reply["error"] = application.error;
    } else {
        std::string failed;
        // Collects the controllers that did not finish, each with its result name: if A is done
        // and B and C are not, the text lists B and C, separated by a comma.
        for (const RecipeControllerResult& result : application.controllers)
            if (result.result != StationResult::Done)
                failed += (failed.empty() ? "" : ", ") + result.controller + " " +
                          ResultName(result.result);
        // Applying outranks saving: a recipe not fully applied is "not_done" whatever the saved
        // flag says, and "not_saved" means that every change was made but not stored.
        reply["result"] = !application.fullyApplied ? "not_done"
                          : application.saved       ? "done"
                                                    : "not_saved";
        reply["error"] = failed.empty() ? json(nullptr) : json("not fully applied: " + failed);
        reply["fully_applied"] = application.fullyApplied;
        reply["saved"] = application.saved;
        reply["controllers"] = answer["controllers"];
    }
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Also takes a command that Parse left half filled, since Base copes with empty fields.
std::string CStationMqttCommand::Refusal(const MqttCommand& command, const std::string& reason) {
    json reply = Base(command);
    reply["result"] = "refused";
    reply["error"] = reason;
    // The replace handler is needed because a cut at 32 bytes can split a multi-byte character;
    // the default handler would throw on such invalid UTF-8, this one puts a replacement character
    // there.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace lcstation
