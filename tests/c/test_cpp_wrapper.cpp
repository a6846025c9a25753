// The header-only C++ wrapper (lightcontrol.hpp), built as an application of another compiler
// would be: C++11, only the wrapper included, linked against the shared library. Its imports
// from the library are checked to be lc_ functions only (check_imports.cmake).
#include <lightcontrol.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

static int g_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond);          \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

// The code an expression throws with, 0 when it throws nothing.
template <class F> static int CodeOf(F f, std::string* text = nullptr) {
    try {
        f();
    } catch (const lightcontrol::Error& e) {
        if (text)
            *text = e.what();
        return e.code();
    }
    return 0;
}

int main() {
    CHECK(lightcontrol::AbiVersion() == 1);
    CHECK(!lightcontrol::Version().empty());
    CHECK(lightcontrol::Models().size() >= 12);
    CHECK(lightcontrol::ModelChannels("LFusion_PD") == 4);
    CHECK(CodeOf([] { lightcontrol::ModelChannels("Nothing"); }) == LC_ERR_UNKNOWN_MODEL);
    CHECK(CodeOf([] { lightcontrol::Light light("Nothing"); }) == LC_ERR_UNKNOWN_MODEL);

    lightcontrol::Light light("Simulation");
    CHECK(!light.IsConnected());
    CHECK(CodeOf([&] { light.SetLevel(0, 1); }) == LC_ERR_NOT_CONNECTED);
    light.Connect("1");
    CHECK(light.IsConnected());
    light.SetLevel(0, 255);
    light.On(1);
    light.Off(1);
    light.SetAll(10);
    (void)light.GetLevel(0);
    std::string text;
    CHECK(CodeOf([&] { light.SetLevel(0, 256); }, &text) == LC_ERR_ARGUMENT);
    CHECK(text.find("0-255") != std::string::npos);
    CHECK(CodeOf([&] { light.AllOn(); }) == LC_ERR_UNSUPPORTED);
    light.OnMessage([](const std::string&) {});

    // Moves hand the driver over; the moved-from Light refuses to act.
    lightcontrol::Light other(std::move(light));
    CHECK(other.IsConnected());
    CHECK(!light.IsConnected()); // NOLINT: checking the moved-from state is the point
    CHECK(CodeOf([&] { light.SetLevel(0, 1); }) == LC_ERR_ARGUMENT);
    lightcontrol::Light third("LFusion_PD");
    third = std::move(other);
    CHECK(third.Model() == "Simulation" && third.IsConnected());
    third.Disconnect();
    CHECK(!third.IsConnected());

    if (g_failures) {
        std::fprintf(stderr, "%d checks failed\n", g_failures);
        return 1;
    }
    std::printf("all C++ wrapper checks passed\n");
    return 0;
}
