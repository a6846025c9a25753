#pragma once

// A header-only C++ wrapper over the C interface (lightcontrol_c.h). Everything here is compiled
// by the application's own compiler and calls only the lc_ functions, so a program built with
// another compiler than the library's (MSVC against the MinGW DLL, another g++) uses it safely:
// no C++ type crosses into the library.
//
// Errors are exceptions: every failing call throws lightcontrol::Error, which carries the
// interface's code (LC_ERR_...) and the library's one-line text. Exceptions were chosen over a
// result type because a failed light command is exceptional in station software, and a caller
// that expects one (a status probe of a controller that may be off) catches Error and reads
// code(). Queries return their values.
//
// C++11 or later. lightcontrol::Light owns one lc_light: move-only; the destructor disconnects and
// frees it. As with the C interface, one Light is used by one thread at a time.
//
//     lightcontrol::Light light("LFusion_PD");
//     light.Connect("COM3");
//     light.SetLevel(0, 200);

#include <lightcontrol_c.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lightcontrol {

// A failed call of the C interface: its code (LC_ERR_...) and text (lc_last_error()).
class Error : public std::runtime_error {
public:
    // An error of a code (LC_ERR_...) and the text that says why.
    Error(int code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    // The LC_ERR_ code of the failed call.
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

namespace detail {
// Throws Error for a negative result, else gives it back.
inline int Check(int rc) {
    if (rc < 0)
        throw Error(rc, lc_last_error());
    return rc;
}
} // namespace detail

// The controller's answer to a status query.
struct Status {
    int value = 0;    // 1 well, 0 not
    std::string text; // "Connected", "R1OK", ...
};

// The interface's version (1 for this header) and the library's ("MAJOR.MINOR.PATCH").
inline int AbiVersion() {
    return lc_abi_version();
}
inline std::string Version() {
    return lc_version();
}

// The names of the model table in table order.
inline std::vector<std::string> Models() {
    std::vector<std::string> names;
    for (int i = 0; i < lc_model_count(); ++i)
        names.push_back(lc_model_name(i));
    return names;
}

// The number of channels of a model; throws Error (LC_ERR_UNKNOWN_MODEL) for an unknown one.
inline int ModelChannels(const std::string& model) {
    return detail::Check(lc_model_channels(model.c_str()));
}

// Delivers the calling thread's pending network notifications, waiting up to timeoutMs for the
// first (lc_poll); the number delivered.
inline int Poll(int timeoutMs) {
    return lc_poll(timeoutMs);
}

// One controller's driver (an lc_light), owned: move-only; the destructor disconnects the light
// if it is connected and frees it. Every method calls the matching lc_ function and throws
// Error when it fails.
class Light {
public:
    // A driver of a model-table name (or "Simulation"), not connected; throws Error
    // (LC_ERR_UNKNOWN_MODEL) for an unknown name.
    explicit Light(const std::string& model) : m_model(model) {
        lc_light* light = nullptr;
        detail::Check(lc_open(model.c_str(), &light));
        m_light = light;
    }
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;
    Light(Light&& other) noexcept
        : m_light(other.m_light), m_model(std::move(other.m_model)),
          m_handler(std::move(other.m_handler)) {
        other.m_light = nullptr;
    }
    Light& operator=(Light&& other) noexcept {
        if (this != &other) {
            lc_close(m_light);
            m_light = other.m_light;
            other.m_light = nullptr;
            m_model = std::move(other.m_model);
            m_handler = std::move(other.m_handler);
        }
        return *this;
    }
    // Disconnects (what the model's disconnect sends) and frees the driver.
    ~Light() { lc_close(m_light); }

    // The model name it was opened with.
    const std::string& Model() const { return m_model; }
    // The C handle, for calls this wrapper does not cover; still owned by the Light.
    lc_light* Handle() const { return m_light; }

    // Connects: "COM3" or "3" for a serial model, "host" or "host:port" for a network one; baud
    // 0 for the model's own. Throws Error (LC_ERR_CONNECT, LC_ERR_ARGUMENT).
    void Connect(const std::string& target, int baud = 0) {
        detail::Check(lc_connect(Use(), target.c_str(), baud));
    }
    void Disconnect() { detail::Check(lc_disconnect(Use())); }
    bool IsConnected() const { return m_light && lc_is_connected(m_light) == 1; }

    // Sets a channel (from 0) to a level of the model's range; sends the model's level command.
    void SetLevel(int channel, double level) { detail::Check(lc_set_level(Use(), channel, level)); }
    // The channel's level as the driver knows it.
    double GetLevel(int channel) {
        double level = 0.0;
        detail::Check(lc_get_level(Use(), channel, &level));
        return level;
    }
    // Switches a channel on or off.
    void On(int channel) { detail::Check(lc_set_on(Use(), channel, 1)); }
    void Off(int channel) { detail::Check(lc_set_on(Use(), channel, 0)); }
    // Every channel on or off (LC_ERR_UNSUPPORTED where the model lacks it).
    void AllOn() { detail::Check(lc_set_all_on(Use(), 1)); }
    void AllOff() { detail::Check(lc_set_all_on(Use(), 0)); }
    // Every channel to one whole level.
    void SetAll(double level) { detail::Check(lc_set_all_level(Use(), level)); }
    // The status query (some models ask the controller). Throws Error; LC_ERR_NOT_DONE when
    // the controller answered with an error.
    lightcontrol::Status GetStatus() {
        char text[256] = {0};
        lightcontrol::Status status;
        detail::Check(lc_get_status(Use(), &status.value, text, sizeof text));
        status.text = text;
        return status;
    }
    // Hears the driver's texts ("Socket Closed! [...]"); an empty function removes it. The
    // function must not throw (it is called from the library through C).
    void OnMessage(std::function<void(const std::string&)> handler) {
        m_handler.reset(handler ? new std::function<void(const std::string&)>(std::move(handler))
                                : nullptr);
        detail::Check(
            lc_set_message_handler(Use(), m_handler ? &Light::Forward : nullptr, m_handler.get()));
    }

private:
    lc_light* Use() const {
        if (!m_light)
            throw Error(LC_ERR_ARGUMENT, "this Light was moved from");
        return m_light;
    }
    static void LC_CALL Forward(void* user, const char* text) {
        try {
            (*static_cast<std::function<void(const std::string&)>*>(user))(text);
        } catch (...) {
            // Nothing may unwind into the library's C frames.
        }
    }

    lc_light* m_light = nullptr;
    std::string m_model;
    // Behind a pointer so that its address, which the library holds, survives a move.
    std::unique_ptr<std::function<void(const std::string&)>> m_handler;
};

} // namespace lightcontrol
