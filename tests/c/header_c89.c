/* The C interface's header compiles as strict C89 (-std=c89 -pedantic, warnings as errors), and
 * its declarations take the types a C89 program gives them. */
#include <lightcontrol_c.h>

static void LC_CALL on_message(void* user, const char* text) {
    (void)user;
    (void)text;
}

int lc_header_c89_uses(void);
int lc_header_c89_uses(void) {
    lc_message_fn fn = on_message;
    lc_light* light = 0;
    int status = 0;
    char text[2];
    double level = 0.0;
    size_t size = sizeof text;
    (void)fn;
    (void)light;
    (void)status;
    (void)level;
    (void)size;
    return LC_OK + LC_ERR_ARGUMENT + LC_ERR_NOT_CONNECTED + LC_ERR_NOT_DONE + LC_ERR_UNSUPPORTED +
           LC_ERR_CONNECT + LC_ERR_UNKNOWN_MODEL;
}
