// The C interface's lights: opening and closing them, connecting and disconnecting, their
// messages and the delivery of network notifications.

#include "capi/internal/LastError.h"
#include "capi/internal/LightHandle.h"
#include "command/Execute.h"
#include "lightcontrol/CLightControlInfo.h"
#include "platform/CAsyncSocket.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace lccapi {

namespace {

// The limit of 9 digits keeps the largest number, 999999999, within an int, and empty text is
// refused, so std::stoi cannot throw on text that passed here. Callers test this first and convert
// after it.
bool AllDigits(const std::string& text) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The settings record's port text for a target, or false with the last error set.
int PortText(const LightControlModel& model, const std::string& target, std::string& port) {
    const std::string where = std::string(model.name) + ": target '" + target + "'";
    if (model.transport == LightControlTransport::Serial) {
        std::string digits = target;
        // The prefix is cut only when something follows it, so a bare "COM" keeps its letters and
        // fails the digit test. "com03" becomes "03" and then, through the number, the plain "3".
        if (digits.size() > 3 && (digits[0] == 'C' || digits[0] == 'c') &&
            (digits[1] == 'O' || digits[1] == 'o') && (digits[2] == 'M' || digits[2] == 'm'))
            digits = digits.substr(3);
        if (!AllDigits(digits) || std::stoi(digits) < 1)
            return Fail(LC_ERR_ARGUMENT, where + " names no COM port (\"COM3\" or \"3\")");
        port = std::to_string(std::stoi(digits));
        return LC_OK;
    }
    // Without a colon the whole target is the host. A target such as ":4000" leaves an empty host
    // and is refused, as is white space anywhere in the text.
    const size_t colon = target.rfind(':');
    const std::string host = colon == std::string::npos ? target : target.substr(0, colon);
    if (host.empty() || target.find_first_of(" \t\r\n") != std::string::npos)
        return Fail(LC_ERR_ARGUMENT, where + " names no address (\"host\" or \"host:port\")");
    if (colon != std::string::npos) {
        const std::string portPart = target.substr(colon + 1);
        if (!AllDigits(portPart) || std::stoi(portPart) < 1 || std::stoi(portPart) > 65535)
            return Fail(LC_ERR_ARGUMENT, where + ": the port must be 1-65535");
        // The Shinhan controllers listen on their one port; the driver always dials it.
        if (model.transport == LightControlTransport::Tcp && std::stoi(portPart) != model.tcpPort)
            return Fail(LC_ERR_ARGUMENT, where + ": " + model.name +
                                             " controllers listen on port " +
                                             std::to_string(model.tcpPort) + " only");
        // The port has been checked against the model's own and adds nothing more, so a Tcp target
        // is cut to its host. A target of another network transport goes on whole, with its port,
        // to the end of the function.
        if (model.transport == LightControlTransport::Tcp) {
            port = host;
            return LC_OK;
        }
    }
    port = target;
    return LC_OK;
}

// The caller's rate comes first, then the model's line rate, then its controller rate, and 9600
// when the model gives neither. Zero means the model's own; lc_connect has already refused
// negative rates.
int BaudOf(const LightControlModel& model, int baud) {
    if (baud > 0)
        return baud;
    return model.lineBaud ? model.lineBaud : model.controllerBaud ? model.controllerBaud : 9600;
}

// The target here is the text PortText made, which for a serial model is the bare number, so "COM"
// is put in front again: "com03" is reported as COM3.
std::string ConnectFailure(const LightControlModel& model, const std::string& target) {
    if (model.transport == LightControlTransport::Serial)
        return std::string("cannot connect ") + model.name + " at COM" + target +
               ": the device is missing, busy or not a serial port, or a start-up frame did not "
               "go out";
    return std::string("cannot connect ") + model.name + " at " + target +
           ": no answer, refused, or the address does not resolve";
}

} // namespace

} // namespace lccapi

using lccapi::Fail;
using lccapi::Guarded;

extern "C" {

int lc_open(const char* name, lc_light** out) {
    // Cleared before anything can fail, so the caller never keeps an old pointer after a failed
    // open.
    if (out)
        *out = nullptr;
    return Guarded([&] {
        if (!name || !out)
            return Fail(LC_ERR_ARGUMENT, "lc_open: a NULL argument");
        const LightControlModel* model = lccapi::FindModel(name);
        if (!model)
            return lccapi::UnknownModel(name);
        if (!model->create)
            return Fail(LC_ERR_UNKNOWN_MODEL,
                        std::string("this build has no driver for ") + model->name);
        // The handle stays owned here until release() at the end, so each early return frees it
        // together with its driver.
        std::unique_ptr<lc_light> light(new lc_light);
        light->model = model;
        light->driver.reset(model->create(0));
        if (!light->driver)
            return Fail(LC_ERR_NOT_DONE, std::string("cannot make a ") + model->driverClass);
        // The driver keeps talking to a parent that lives inside the handle, so the handle must
        // stay at its address and outlive the driver.
        light->driver->SetLC2P(&light->parent);
        *out = light.release();
        return LC_OK;
    });
}

void lc_close(lc_light* light) {
    if (!light)
        return;
    Guarded([&] {
        if (light->connected) {
            lccommand::Execute(*light->driver, *light->model,
                               lccommand::CLightCommand::Disconnect(*light->model));
            light->connected = false;
        }
        // The driver may still tell its parent something while it goes.
        light->driver.reset();
        return LC_OK;
    });
    // Outside the guarded part, so the handle is freed whatever code the disconnect or the
    // driver's end gave.
    delete light;
}

int lc_connect(lc_light* light, const char* target, int baud) {
    return Guarded([&] {
        if (!light || !target)
            return Fail(LC_ERR_ARGUMENT, "lc_connect: a NULL argument");
        if (baud < 0)
            return Fail(LC_ERR_ARGUMENT,
                        "lc_connect: baud " + std::to_string(baud) + " (0 for the model's own)");
        std::string port;
        // The target and the rate are checked before the present connection is touched: a call
        // with a bad argument leaves a connected light connected.
        if (const int code = lccapi::PortText(*light->model, target, port))
            return code;
        // A light holds one connection, so the old one is closed first. If the new one then fails,
        // the light stays disconnected and does not go back to the old.
        if (light->connected) {
            lccommand::Execute(*light->driver, *light->model,
                               lccommand::CLightCommand::Disconnect(*light->model));
            light->connected = false;
        }
        CLightControlInfo info;
        info.m_strConnectionPort = port.c_str();
        info.m_nBaudRate = lccapi::BaudOf(*light->model, baud);
        info.m_nUseDevice = 1;
        const lccommand::LightCommandOutcome outcome =
            lccommand::Connect(*light->driver, *light->model, info);
        if (!outcome.Done())
            return Fail(LC_ERR_CONNECT, lccapi::ConnectFailure(*light->model, port));
        light->connected = true;
        // Kept in the full form, "COM3" rather than "3", because lc_get_status compares against
        // this text to decide whether the controller may be asked.
        light->target =
            light->model->transport == LightControlTransport::Serial ? "COM" + port : port;
        return LC_OK;
    });
}

int lc_disconnect(lc_light* light) {
    return Guarded([&] {
        if (!light)
            return Fail(LC_ERR_ARGUMENT, "lc_disconnect: the light is NULL");
        // Sent even when the light does not count as connected, unlike in lc_close, and its
        // outcome is not looked at: for a valid light the answer is LC_OK.
        lccommand::Execute(*light->driver, *light->model,
                           lccommand::CLightCommand::Disconnect(*light->model));
        light->connected = false;
        return LC_OK;
    });
}

int lc_is_connected(const lc_light* light) {
    if (!light)
        return 0;
    // The cast is needed because StillConnected takes a light it may change, while the C signature
    // promises a const one.
    return lccapi::StillConnected(*const_cast<lc_light*>(light)) ? 1 : 0;
}

int lc_set_message_handler(lc_light* light, lc_message_fn fn, void* user) {
    if (!light)
        return Fail(LC_ERR_ARGUMENT, "lc_set_message_handler: the light is NULL");
    // The user pointer is stored as given, so it must stay valid until the handler is replaced or
    // lc_close returns, as the driver may still send a message while closing. A NULL function
    // turns messages off and forgets the pointer too.
    light->parent.SetHandler(fn, user);
    return LC_OK;
}

int lc_poll(int timeout_ms) {
    return Guarded([&] {
        // A negative time counts as 0, no waiting; converted directly to unsigned long, -1 would
        // become the longest wait there is.
        const unsigned long wait = timeout_ms > 0 ? static_cast<unsigned long>(timeout_ms) : 0;
        return lcwin::CAsyncSocket::PumpNotifications(wait);
    });
}

} // extern "C"
