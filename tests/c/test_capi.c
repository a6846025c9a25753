/* The C interface from a C program: every function and every result code, against the
 * controller emulators (lightctl emulate children on pseudo-terminals and loopback sockets).
 * Usage: test_capi LIGHTCTL. The process moves into a private network namespace when it can, so
 * that the Shinhan_TCP emulator may listen on the controller's port 88 on its own loopback. */
#define _GNU_SOURCE
#include <lightcontrol_c.h>

#include <errno.h>
#include <math.h>
#include <net/if.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* Failed checks so far, plus emulators that did not start. Anything above 0 makes main return 1. */
static int g_failures;
static const char* g_lightctl;
/* Set only in the process that was started again inside the network namespace. While it is 0, the
   tests that need port 88 print SKIP and count no failure. */
static int g_private_net;

/* A failed check is reported and counted, and the test goes on, so the closing and stopping of
   emulators further down still happens. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: CHECK failed: %s (last error: \"%s\")\n", __FILE__, __LINE__,  \
                    #cond, lc_last_error());                                                       \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)
/* Runs the call once and keeps its result in rc_, so a call that changes the light is not repeated
   for the message. The code argument is evaluated again when the check fails, so it should be a
   plain constant. */
#define CHECK_RC(expr, code)                                                                       \
    do {                                                                                           \
        int rc_ = (expr);                                                                          \
        if (rc_ != (code)) {                                                                       \
            fprintf(stderr, "%s:%d: %s gave %d, wanted %d (last error: \"%s\")\n", __FILE__,       \
                    __LINE__, #expr, rc_, (code), lc_last_error());                                \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)
/* The last error names what it is about. */
#define CHECK_ERROR_HAS(part) CHECK(strstr(lc_last_error(), (part)) != NULL)

/* --- emulators ------------------------------------------------------------------------------ */

struct emulator {
    /* Above 0 while the child runs, -1 when the spawn failed, 0 once stopped; stop_emulator does
       nothing unless it is above 0. */
    pid_t pid;
    /* The read end of the pipe that is the child's standard output. */
    FILE* out;
    char where[128]; /* "COM5" or "127.0.0.1:34567" */
    char tail[4096]; /* what it printed after it was stopped (its final state line) */
};

/* Starts `lightctl emulate MODEL ARGS...` and reads where it serves; 0 when it did not start. */
static int start_emulator(struct emulator* e, const char* model, const char* a1, const char* a2,
                          const char* a3) {
    int fds[2];
    char line[512];
    /* Room for the three fixed words, up to three options and the closing NULL: seven of the eight
       entries. */
    const char* argv[8];
    int n = 0;
    memset(e, 0, sizeof *e);
    argv[n++] = g_lightctl;
    argv[n++] = "emulate";
    argv[n++] = model;
    if (a1)
        argv[n++] = a1;
    if (a2)
        argv[n++] = a2;
    if (a3)
        argv[n++] = a3;
    argv[n] = NULL;
    /* The child's output comes back over this pipe: its first line says where it serves, the rest
       is read by stop_emulator. */
    if (pipe(fds) != 0)
        return 0;
    /* posix_spawn, not fork: a fork of this many-threaded process (the library's port, socket
     * and line-watch threads) can hang in the child under ThreadSanitizer. */
    {
        posix_spawn_file_actions_t actions;
        pid_t pid = -1;
        posix_spawn_file_actions_init(&actions);
        /* The write end becomes the child's standard output first, and only then are both original
           descriptors closed in the child. */
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawn(&pid, g_lightctl, &actions, NULL, (char* const*)argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        e->pid = pid;
    }
    /* The parent must drop its own copy of the write end. While it stayed open, reading would
       never reach end of file after the child exits, and the loop in stop_emulator would hang. */
    close(fds[1]);
    e->out = fdopen(fds[0], "r");
    /* Waits for the first line, so the caller connects only after the emulator has announced
       itself. A child that exits without printing gives end of file here and counts as not
       started. */
    if (e->pid < 0 || !e->out || !fgets(line, sizeof line, e->out)) {
        fprintf(stderr, "the %s emulator did not start\n", model);
        return 0;
    }
    {
        /* The offsets skip the words in front of the address: 4 for " on ", so " on COM5" gives
           "COM5", and 13 for "listening on ". The limit of 127 leaves a byte of where for the
           terminator. */
        const char* com = strstr(line, " on COM");
        const char* tcp = strstr(line, "listening on ");
        if (com)
            sscanf(com + 4, "%127[A-Z0-9]", e->where);
        else if (tcp)
            sscanf(tcp + 13, "%127[^ \n]", e->where);
    }
    /* The memset at the start left where empty, so it is still empty when the line matched neither
       form. */
    if (!e->where[0]) {
        fprintf(stderr, "the %s emulator said: %s", model, line);
        return 0;
    }
    return 1;
}

/* Stops the emulator (as Ctrl-C does) and keeps the rest of what it printed. */
static void stop_emulator(struct emulator* e) {
    /* Reads the output to its end before waiting for the child. The other way round, a child with
       more to print than the pipe holds would block on writing while this process blocked in
       waitpid. */
    size_t used = 0;
    char line[512];
    if (e->pid <= 0)
        return;
    kill(e->pid, SIGTERM);
    while (e->out && fgets(line, sizeof line, e->out)) {
        size_t len = strlen(line);
        /* A line that would not fit with its terminator starts the buffer over, so the final state
           line is kept whatever came before. With 4000 bytes used, a line of 100 goes to the
           front. A piece from fgets has at most 511 characters, so it fits after that. */
        if (used + len >= sizeof e->tail)
            used = 0; /* keep the last lines */
        /* Copies the terminator as well, so tail is a complete string after each line; the next
           line overwrites it. */
        memcpy(e->tail + used, line, len + 1);
        used += len;
    }
    if (e->out)
        fclose(e->out);
    waitpid(e->pid, NULL, 0);
    /* Makes a second call for the same emulator return at once instead of signalling a process
       number that may belong to another process by then. */
    e->pid = 0;
}

/* --- the private network -------------------------------------------------------------------- */

static void bring_up_loopback(void) {
    struct ifreq request;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    /* Reads the present flags first and adds to them, because SIOCSIFFLAGS replaces the whole set. */
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = (short)(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
}

/* Runs twice when it succeeds. The first pass sets a marker in the environment and replaces the
   process with the same program under unshare; the second finds the marker, brings the loopback up
   and sets g_private_net. When a step of the first pass fails, it returns and the tests run in the
   ordinary network. */
static void enter_private_network(int argc, char** argv) {
    char exe[4096];
    ssize_t length;
    char** args;
    int i;
    if (getenv("LC_CAPI_TEST_PRIVATE_NET")) {
        bring_up_loopback();
        g_private_net = 1;
        return;
    }
    /* A trial with a harmless command. Once execvp has replaced this process there is no way back,
       so an unshare that is missing or not permitted must show itself here, where the tests can
       still go on. */
    if (system("unshare --user --map-root-user --net true >/dev/null 2>&1") != 0)
        return;
    length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return;
    /* readlink writes no terminator; the size passed to it left one byte for this. */
    exe[length] = '\0';
    /* Five words for unshare, the program, argc - 1 arguments and the closing NULL make argc + 6.
       With argc 2, the argument goes to args[6] and args[7] stays NULL from calloc. */
    args = calloc((size_t)argc + 6, sizeof *args);
    if (!args)
        return;
    args[0] = "unshare";
    args[1] = "--user";
    args[2] = "--map-root-user";
    args[3] = "--net";
    args[4] = "--";
    args[5] = exe;
    for (i = 1; i < argc; ++i)
        args[5 + i] = argv[i];
    setenv("LC_CAPI_TEST_PRIVATE_NET", "1", 1);
    execvp("unshare", args);
    /* Reached only when execvp failed. The marker goes away again, as this process is not in a
       namespace of its own. */
    unsetenv("LC_CAPI_TEST_PRIVATE_NET");
    free(args);
}

/* --- the tests ------------------------------------------------------------------------------- */

static void test_versions_and_models(void) {
    /* Both start at -1, outside the range expected below, so the later comparison with 0 and 10000
       shows that the call wrote them. */
    int i, low = -1, high = -1;
    CHECK(lc_abi_version() == 1);
    CHECK(strlen(lc_version()) >= 5 && strchr(lc_version(), '.') != NULL);
    CHECK(lc_model_count() >= 12);
    for (i = 0; i < lc_model_count(); ++i) {
        CHECK(lc_model_name(i) != NULL);
        CHECK(lc_model_channels(lc_model_name(i)) >= 1);
    }
    /* Valid indexes run from 0 to the count less one; the index on either side of that range gives
       NULL, not an error code. */
    CHECK(lc_model_name(-1) == NULL);
    CHECK(lc_model_name(lc_model_count()) == NULL);
    CHECK_RC(lc_model_channels("LFusion_PD"), 4);
    CHECK_RC(lc_model_channels("lfusion-pd"), 4); /* case and '-' do not matter */
    CHECK_RC(lc_model_channels("Simulation"), 8);
    CHECK_RC(lc_model_channels("NoSuchModel"), LC_ERR_UNKNOWN_MODEL);
    CHECK_ERROR_HAS("NoSuchModel");
    CHECK_ERROR_HAS("LFusion_PD"); /* and lists the models there are */
    CHECK_RC(lc_model_channels(NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_model_level_range("PlusTek_STB64C", &low, &high), LC_OK);
    CHECK(low == 0 && high == 10000);
    CHECK_RC(lc_model_level_range("PlusTek_STB64C", NULL, &high), LC_ERR_ARGUMENT);
    CHECK_RC(lc_model_level_range("x", &low, &high), LC_ERR_UNKNOWN_MODEL);
}

static void test_null_handles(void) {
    /* A NULL handle gives LC_ERR_ARGUMENT from the calls that return a result code.
       lc_is_connected differs: it answers 0, the same as for a light that is not connected.
       lc_close takes NULL and returns nothing to check. */
    double level = 0;
    int status = 0;
    char text[8];
    lc_light* light = (lc_light*)&level; /* must stay untouched: set to NULL by a failing open */
    CHECK_RC(lc_open("NoSuchModel", &light), LC_ERR_UNKNOWN_MODEL);
    CHECK(light == NULL);
    CHECK_RC(lc_open(NULL, &light), LC_ERR_ARGUMENT);
    CHECK_RC(lc_open("LFusion_PD", NULL), LC_ERR_ARGUMENT);
    lc_close(NULL);
    CHECK_RC(lc_connect(NULL, "COM1", 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_disconnect(NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_is_connected(NULL), 0);
    CHECK_RC(lc_set_level(NULL, 0, 1.0), LC_ERR_ARGUMENT);
    CHECK_ERROR_HAS("NULL");
    CHECK_RC(lc_get_level(NULL, 0, &level), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_on(NULL, 0, 1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_all_on(NULL, 1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_all_level(NULL, 1.0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(NULL, &status, text, sizeof text), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_message_handler(NULL, NULL, NULL), LC_ERR_ARGUMENT);
}

/* Checks against the model table come first: a bad channel or level, or an operation the model
 * lacks, answers so whether or not the light is connected; only then does "not connected". */
static void test_unconnected_and_refused(void) {
    lc_light* light = NULL;
    double level = 0;
    /* Starts at a value other than 0, so the check after the failed query shows that status was
       cleared. */
    int status = 7;
    char text[16];
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_is_connected(light), 0);
    CHECK_RC(lc_set_level(light, 0, 10), LC_ERR_NOT_CONNECTED);
    CHECK_ERROR_HAS("not connected");
    CHECK_RC(lc_get_level(light, 0, &level), LC_ERR_NOT_CONNECTED);
    CHECK_RC(lc_get_status(light, &status, text, sizeof text), LC_ERR_NOT_CONNECTED);
    /* The outputs are reset even though the query failed, so a caller that ignores the result code
       reads 0 and an empty text, not leftovers. */
    CHECK(status == 0 && text[0] == '\0');
    /* One past the end: this model has four channels, 0 to 3, and the error has to name that
       range. */
    CHECK_RC(lc_set_level(light, 4, 10), LC_ERR_ARGUMENT);
    CHECK_ERROR_HAS("0-3");
    CHECK_RC(lc_set_level(light, -1, 10), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_level(light, 0, 256), LC_ERR_ARGUMENT);
    CHECK_ERROR_HAS("256");
    CHECK_ERROR_HAS("0-255");
    CHECK_RC(lc_set_level(light, 0, -1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_level(light, 0, 0.5), LC_ERR_ARGUMENT); /* whole levels only */
    CHECK_RC(lc_set_level(light, 0, NAN), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_level(light, 0, INFINITY), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_level(light, 0, NULL), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(light, NULL, text, sizeof text), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(light, &status, NULL, 8), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(light, &status, text, 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_disconnect(light), LC_OK); /* nothing to close */
    /* Targets that name no port or address, and a baud below zero. */
    CHECK_RC(lc_connect(light, "", 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_connect(light, "COMx", 0), LC_ERR_ARGUMENT);
    CHECK_ERROR_HAS("COMx");
    CHECK_RC(lc_connect(light, "0", 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_connect(light, NULL, 0), LC_ERR_ARGUMENT);
    CHECK_RC(lc_connect(light, "COM1", -9600), LC_ERR_ARGUMENT);
    lc_close(light);

    /* A model without these operations gives LC_ERR_UNSUPPORTED although the light was never
       connected, so the model is looked at before the link. */
    CHECK_RC(lc_open("Byon_ERI2", &light), LC_OK);
    CHECK_RC(lc_set_all_on(light, 1), LC_ERR_UNSUPPORTED);
    CHECK_ERROR_HAS("Byon_ERI2");
    CHECK_RC(lc_get_status(light, &status, text, sizeof text), LC_ERR_UNSUPPORTED);
    lc_close(light);

    CHECK_RC(lc_open("Shinhan_TCP", &light), LC_OK);
    /* This model is reached on port 88 only, so another port is a bad argument, not a failed
       connection. The target ":88" has the right port but no host. */
    CHECK_RC(lc_connect(light, "127.0.0.1:99", 0), LC_ERR_ARGUMENT);
    CHECK_ERROR_HAS("port 88");
    CHECK_RC(lc_connect(light, ":88", 0), LC_ERR_ARGUMENT);
    lc_close(light);
}

static void test_device_missing(void) {
    /* These targets are well formed but nothing answers there, which gives LC_ERR_CONNECT; the
       malformed ones in the test before gave LC_ERR_ARGUMENT. COM250 cannot exist, as main points
       the port folder at a new, empty directory. */
    lc_light* light = NULL;
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_connect(light, "COM250", 0), LC_ERR_CONNECT);
    CHECK_ERROR_HAS("COM250");
    CHECK_RC(lc_is_connected(light), 0);
    lc_close(light);
    CHECK_RC(lc_open("MVSol_TCP", &light), LC_OK);
    /* Port 1 of the loopback: nothing listens there. */
    CHECK_RC(lc_connect(light, "127.0.0.1:1", 0), LC_ERR_CONNECT);
    CHECK_ERROR_HAS("127.0.0.1:1");
    lc_close(light);
}

static void test_simulation(void) {
    /* Needs no emulator, as the model connects by itself. Channel 7 is the last of its eight, so 7
       is accepted and 8 refused. Only the result code of reading the level is checked, not the
       value. */
    lc_light* light = NULL;
    double level = -1;
    CHECK_RC(lc_open("simulation", &light), LC_OK);
    CHECK_RC(lc_connect(light, "1", 0), LC_OK);
    CHECK_RC(lc_is_connected(light), 1);
    CHECK_RC(lc_set_level(light, 7, 255), LC_OK);
    CHECK_RC(lc_set_level(light, 8, 1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_level(light, 7, &level), LC_OK);
    CHECK_RC(lc_set_all_on(light, 0), LC_ERR_UNSUPPORTED);
    lc_close(light);
}

/* One session on an emulated LFusion_PD: every operation, the status text cut to the buffer,
 * and the connection ended by lc_disconnect. */
static void test_lfusion_session(void) {
    struct emulator emu;
    lc_light* light = NULL;
    double level = -1;
    int status = 0;
    char text[32];
    char one[1] = {'x'};
    /* Nothing below can run without the emulator, so this counts as one failure and the test ends
       here. */
    if (!start_emulator(&emu, "LFusion_PD", "--port", "5", NULL)) {
        ++g_failures;
        return;
    }
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_connect(light, emu.where, 0), LC_OK);
    CHECK_RC(lc_is_connected(light), 1);
    CHECK_RC(lc_set_level(light, 1, 200), LC_OK);
    CHECK_RC(lc_get_level(light, 1, &level), LC_OK);
    CHECK(level == 200.0);
    CHECK_RC(lc_set_on(light, 2, 1), LC_OK);
    CHECK_RC(lc_set_on(light, 2, 0), LC_OK);
    CHECK_RC(lc_set_on(light, 9, 1), LC_ERR_ARGUMENT);
    CHECK_RC(lc_set_all_on(light, 1), LC_OK);
    CHECK_RC(lc_set_all_level(light, 100), LC_OK);
    CHECK_RC(lc_set_all_level(light, 300), LC_ERR_ARGUMENT);
    CHECK_RC(lc_get_status(light, &status, text, sizeof text), LC_OK);
    CHECK(status == 1 && strlen(text) > 0);
    /* A buffer of one byte has room for the terminator only. The array starts with 'x', so the
       check shows that the byte was really written, and the query still succeeds. */
    CHECK_RC(lc_get_status(light, &status, one, sizeof one), LC_OK);
    CHECK(one[0] == '\0');
    /* Cut to fit: of three bytes, two hold text and the last the terminator. */
    CHECK_RC(lc_get_status(light, &status, text, 3), LC_OK);
    CHECK(strlen(text) == 2);
    CHECK_RC(lc_disconnect(light), LC_OK);
    CHECK_RC(lc_is_connected(light), 0);
    CHECK_RC(lc_set_level(light, 1, 10), LC_ERR_NOT_CONNECTED);
    /* Connecting again, and again while connected. */
    CHECK_RC(lc_connect(light, emu.where + 3, 0), LC_OK);
    /* Connects again without a disconnect in between, now by the full name and with a baud rate.
       The call before it used the bare number, the "5" of "COM5". */
    CHECK_RC(lc_connect(light, emu.where, 9600), LC_OK);
    /* Differs from the 100 that all channels were set to before, so finding 17 on channel 0 in the
       emulator's final state proves that the new connection carried the command. */
    CHECK_RC(lc_set_level(light, 0, 17), LC_OK);
    lc_close(light);
    /* Has to come before the checks on tail, which is filled only while the emulator is being
       stopped. */
    stop_emulator(&emu);
    CHECK(strstr(emu.tail, "ch0 17") != NULL);
    /* The space in front matters: without it, "10 unparsed" would match as well. */
    CHECK(strstr(emu.tail, " 0 unparsed") != NULL);
}

/* A controller that answers the status query with an error: not done, with its answer. */
static void test_status_error(void) {
    struct emulator emu;
    lc_light* light = NULL;
    int status = 9;
    char text[32];
    if (!start_emulator(&emu, "LFusion_PD", "--port", "6", "--status-error")) {
        ++g_failures;
        return;
    }
    CHECK_RC(lc_open("LFusion_PD", &light), LC_OK);
    CHECK_RC(lc_connect(light, emu.where, 0), LC_OK);
    /* The controller did answer, so the result is "not done" and neither a lost connection nor an
       unsupported operation. */
    CHECK_RC(lc_get_status(light, &status, text, sizeof text), LC_ERR_NOT_DONE);
    CHECK_ERROR_HAS("error");
    lc_close(light);
    stop_emulator(&emu);
}

/* Every model of the table against its emulator: connected after lc_connect (also the models
 * whose drivers never say so), a level set and read, the status query or its refusal, and every
 * frame the emulator got well formed. */
static void test_every_model(void) {
    int i;
    for (i = 0; i < lc_model_count(); ++i) {
        const char* model = lc_model_name(i);
        struct emulator emu;
        lc_light* light = NULL;
        double level = -1;
        int status = 0, rc, low = 0, high = 0;
        char text[64];
        char port[16];
        /* The two models reached over TCP are picked by name and get --listen; the others get a
           COM number through --port. A new TCP model in the table has to be added here. */
        int tcp = strcmp(model, "Shinhan_TCP") == 0 || strcmp(model, "MVSol_TCP") == 0;
        if (strcmp(model, "Shinhan_TCP") == 0 && !g_private_net) {
            printf("SKIP Shinhan_TCP: no private network namespace for port 88\n");
            continue;
        }
        /* Gives each model a COM number of its own, clear of the 5 and 6 used above: the model at
           index 3 gets COM23. */
        snprintf(port, sizeof port, "%d", 20 + i);
        /* Shinhan_TCP has to listen on port 88. The other TCP model asks for port 0, which lets
           the system choose a free one; the port actually taken is read from the emulator's first
           line into where. */
        if (!start_emulator(&emu, model, tcp ? "--listen" : "--port",
                            strcmp(model, "Shinhan_TCP") == 0 ? "127.0.0.1:88"
                            : tcp                             ? "127.0.0.1:0"
                                                              : port,
                            NULL)) {
            /* Counted, then on to the next model, so one emulator that does not start does not
               hide the results of the rest. */
            ++g_failures;
            continue;
        }
        CHECK_RC(lc_open(model, &light), LC_OK);
        /* Kept in a variable so that the model and its address can be printed first; the message
           of CHECK_RC would show only the word "rc". */
        rc = lc_connect(light, emu.where, 0);
        if (rc != LC_OK)
            fprintf(stderr, "%s at %s: ", model, emu.where);
        CHECK_RC(rc, LC_OK);
        CHECK_RC(lc_is_connected(light), 1);
        CHECK_RC(lc_model_level_range(model, &low, &high), LC_OK);
        CHECK_RC(lc_set_level(light, 0, high), LC_OK);
        /* Channels count from 0, so the channel count itself is the first number out of range. */
        CHECK_RC(lc_set_level(light, lc_model_channels(model), 1), LC_ERR_ARGUMENT);
        CHECK_RC(lc_get_level(light, 0, &level), LC_OK);
        rc = lc_get_status(light, &status, text, sizeof text);
        if (rc != LC_OK && rc != LC_ERR_UNSUPPORTED)
            fprintf(stderr, "%s: ", model);
        /* Not all models have a status query, so a refusal is as good as an answer. The light must
           still be connected afterwards in both cases. */
        CHECK(rc == LC_OK || rc == LC_ERR_UNSUPPORTED);
        CHECK_RC(lc_is_connected(light), 1);
        lc_close(light);
        stop_emulator(&emu);
        if (!strstr(emu.tail, " 0 unparsed"))
            fprintf(stderr, "%s emulator: %s", model, emu.tail);
        CHECK(strstr(emu.tail, " 0 unparsed") != NULL);
    }
}

/* What on_message has heard, handed to it through the user pointer. It must be zeroed before use,
   since an empty last marks that nothing was heard yet. */
struct messages {
    int count;
    char last[256];
};

/* Keeps the first message, and after that lets only a "Socket Closed!" message replace it. Any
   other message that follows the closing one therefore cannot overwrite the text the test waits
   for. */
static void LC_CALL on_message(void* user, const char* text) {
    struct messages* m = (struct messages*)user;
    ++m->count;
    if (strncmp(text, "Socket Closed!", 14) == 0 || m->last[0] == '\0')
        snprintf(m->last, sizeof m->last, "%s", text);
}

/* The message handler hears the driver's "Socket Closed! [...]" when the controller goes away,
 * and the connection ends with it. */
static void test_socket_closed(void) {
    struct emulator emu;
    struct messages heard;
    lc_light* light = NULL;
    int waited;
    if (!g_private_net) {
        printf("SKIP socket closed: no private network namespace for port 88\n");
        return;
    }
    memset(&heard, 0, sizeof heard);
    if (!start_emulator(&emu, "Shinhan_TCP", "--listen", "127.0.0.1:88", NULL)) {
        ++g_failures;
        return;
    }
    CHECK_RC(lc_open("Shinhan_TCP", &light), LC_OK);
    CHECK_RC(lc_set_message_handler(light, on_message, &heard), LC_OK);
    CHECK_RC(lc_connect(light, "127.0.0.1", 0), LC_OK);
    CHECK_RC(lc_set_level(light, 3, 128.5), LC_OK); /* this model takes one decimal */
    stop_emulator(&emu);
    /* Leaves the loop as soon as the closing message has arrived, so the usual run takes far less
       than the full wait. */
    for (waited = 0; waited < 100 && strncmp(heard.last, "Socket Closed!", 14) != 0; ++waited)
        lc_poll(100); /* a hang guard of 10 s, not a timing check */
    /* The whole text is compared, so the address must be there as it was given to lc_connect,
       without a port. */
    CHECK(strcmp(heard.last, "Socket Closed! [127.0.0.1]") == 0);
    CHECK_RC(lc_is_connected(light), 0);
    CHECK_RC(lc_set_level(light, 3, 10), LC_ERR_NOT_CONNECTED);
    /* A NULL handler is accepted for a valid light, connected or not; only a NULL light is an
       error. */
    CHECK_RC(lc_set_message_handler(light, NULL, NULL), LC_OK);
    lc_close(light);
}

static void* fail_on_another_thread(void* unused) {
    (void)unused;
    /* Provokes an error that differs from the main thread's and returns non-null when this thread
       reads its own text back. */
    lc_model_channels(NULL);
    return strstr(lc_last_error(), "NULL") ? (void*)1 : NULL;
}

/* Each thread has its own last error. */
static void test_last_error_per_thread(void) {
    pthread_t thread;
    void* result = NULL;
    /* Set before the other thread starts and read again after it has ended. With one error text
       shared by both threads, the "NULL" message would have replaced "Nothing" by then. */
    CHECK_RC(lc_model_channels("Nothing"), LC_ERR_UNKNOWN_MODEL);
    CHECK(pthread_create(&thread, NULL, fail_on_another_thread, NULL) == 0);
    pthread_join(thread, &result);
    CHECK(result == (void*)1);
    CHECK_ERROR_HAS("Nothing");
}

int main(int argc, char** argv) {
    char dir[] = "/tmp/lc-capi-test-XXXXXX";
    char command[256];
    if (argc < 2) {
        fprintf(stderr, "usage: test_capi LIGHTCTL\n");
        return 2;
    }
    /* Comes before the other setup because it may start the whole program over; a temporary
       directory made earlier would be left behind by the first pass. */
    enter_private_network(argc, argv);
    setenv("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1", 1);
    g_lightctl = argv[1];
    /* COMn of this test lead to its emulators through a port folder of its own. */
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 2;
    }
    /* Must be set before the first emulator starts: the children inherit the environment, so they
       and the library in this process look for COM ports in the same folder. */
    setenv("LIGHTCONTROL_PORT_DIR", dir, 1);
    /* An emulator may be gone while its light is still connected; a write to it then returns an
       error instead of ending the test program. */
    signal(SIGPIPE, SIG_IGN);

    test_versions_and_models();
    test_null_handles();
    test_unconnected_and_refused();
    test_device_missing();
    test_simulation();
    test_lfusion_session();
    test_status_error();
    test_every_model();
    test_socket_closed();
    test_last_error_per_thread();

    /* The name comes from the template above with six characters filled in by mkdtemp, so it fits
       the buffer. A folder that cannot be removed is reported but does not fail the run. */
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0)
        fprintf(stderr, "could not remove %s\n", dir);
    if (g_failures) {
        fprintf(stderr, "%d checks failed\n", g_failures);
        /* 1 stands for failed checks, 2 for a run that could not be set up. Skipped tests do not
           change the status. */
        return 1;
    }
    printf("all C interface checks passed\n");
    return 0;
}
