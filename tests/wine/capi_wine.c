/* The C interface of the Windows DLL from a C program, under Wine: the reduced form of
 * tests/c/test_capi.c, which starts its emulators with fork/exec and so runs on Linux only. Here
 * scripts/test-wine.sh starts the PD-series emulator and names its COM port.
 * Usage: capi_wine COMn. Prints each failed check and a last line "capi: N checks, F failed";
 * exits with 0 when none failed. */
#include <lightcontrol_c.h>

#include <stdio.h>
#include <string.h>

static int g_checks;
static int g_failures;

/* A failed check is printed and counted, and the function then goes on, so one run reports every
   failure. The last error is read only after the condition has failed. The do/while makes the
   macro a single statement, so it can stand under an if without braces, as in Models. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        ++g_checks;                                                                                \
        if (!(cond)) {                                                                             \
            printf("%s:%d: CHECK failed: %s (last error: \"%s\")\n", __FILE__, __LINE__, #cond,    \
                   lc_last_error());                                                               \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)
/* The failure line shows the comparison, not the code that the call returned. */
#define CHECK_RC(expr, code) CHECK((expr) == (code))

static void Models(void) {
    /* Both start at -1, so a range call that answered LC_OK without writing them would fail the
       check of low below. */
    int i, low = -1, high = -1;
    CHECK_RC(lc_abi_version(), 1);
    CHECK(lc_version() != NULL && lc_version()[0] != '\0');
    CHECK(lc_model_count() > 0);
    for (i = 0; i < lc_model_count(); ++i) {
        const char* name = lc_model_name(i);
        CHECK(name != NULL);
        /* A null name has already been counted as a failure; it is not passed on as a model name. */
        if (name)
            CHECK(lc_model_channels(name) > 0);
    }
    /* Valid indexes run from 0 to count - 1, so the count itself is the first index past the end. */
    CHECK(lc_model_name(lc_model_count()) == NULL);
    CHECK_RC(lc_model_level_range("LFusion_PD", &low, &high), LC_OK);
    CHECK(low == 0 && high > low);
    CHECK_RC(lc_model_level_range("NoSuchModel", &low, &high), LC_ERR_UNKNOWN_MODEL);
}

/* Needs no emulator: each call here is to be refused, or to do nothing, before a port is in use. */
static void Arguments(void) {
    lc_light* light = NULL;
    CHECK_RC(lc_open("NoSuchModel", &light), LC_ERR_UNKNOWN_MODEL);
    CHECK(light == NULL);
    CHECK_RC(lc_open(NULL, &light), LC_ERR_ARGUMENT);
    CHECK_RC(lc_open("LFusion_PD", NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_connect(NULL, "COM1", 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_disconnect(NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_is_connected(NULL), 0);
    lc_close(NULL); /* does nothing */
    /* From here the handle is real, so the errors that follow come from the missing connection,
       the null port or the absent port. */
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_set_level(light, 0, 10), LC_ERR_NOT_CONNECTED);
    CHECK_RC(lc_connect(light, NULL, 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_connect(light, "COM199", 0), LC_ERR_CONNECT); /* no such port */
    CHECK_RC(lc_is_connected(light), 0);
    lc_close(light);
}

/* The steps build on each other: if the connection fails, the later checks still run and fail too. */
static void OnTheEmulator(const char* port) {
    lc_light* light = NULL;
    /* A start value outside the expected result shows up a read that reports LC_OK but stores
       nothing. */
    double level = -1;
    int status = -1;
    char text[32];
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_connect(light, port, 0), LC_OK);
    CHECK_RC(lc_is_connected(light), 1);
    CHECK_RC(lc_set_level(light, 0, 123), LC_OK);
    CHECK_RC(lc_get_level(light, 0, &level), LC_OK);
    CHECK(level == 123);
    /* The refused values come while the port is connected, so the answer must be LC_ERR_ARGUMENT
       and not LC_ERR_NOT_CONNECTED. */
    CHECK_RC(lc_set_level(light, 0, 1e9), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_level(light, -1, 1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_level(light, 0, NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(light, &status, text, sizeof text), LC_OK);
    CHECK(status == 1);
    CHECK(strlen(text) > 0);
    /* The buffer pointer is good here; the size of 0 alone must be refused. */
    CHECK_RC(lc_get_status(light, &status, text, 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_disconnect(light), LC_OK);
    CHECK_RC(lc_is_connected(light), 0);
    CHECK_RC(lc_set_level(light, 0, 1), LC_ERR_NOT_CONNECTED);
    /* A second disconnect of an open handle is LC_OK, unlike the null handle in Arguments. */
    CHECK_RC(lc_disconnect(light), LC_OK);
    lc_close(light);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: capi_wine COMn\n");
        return 2;
    }
    Models();
    Arguments();
    OnTheEmulator(argv[1]);
    printf("capi: %d checks, %d failed\n", g_checks, g_failures);
    return g_failures == 0 ? 0 : 1;
}
