#ifndef LIGHTCONTROL_C_H
#define LIGHTCONTROL_C_H

/*
 * The C interface of the LightControl driver library: a small, stable set of plain C functions
 * over the drivers, exported by the library itself (liblightcontrol.so, lightcontrol.dll). Any
 * compiler and any language with a C foreign-function interface (C++ of another compiler,
 * Python ctypes, C# P/Invoke) drives the controllers through it; no C++ type crosses it.
 *
 * - A light is an opaque handle (lc_light) made by lc_open for one controller model and freed by
 *   lc_close. A handle is used by one thread at a time; different handles on different threads
 *   are independent. A network light's notifications (lc_poll) belong to the thread that
 *   connected it.
 * - Every function that can fail returns LC_OK (0) or one of the negative LC_ERR_ codes below;
 *   lc_last_error() then gives the calling thread one line that says why, naming the value and
 *   the range, or the device.
 * - Every call checks the channel and level against the model table (the same rule as lightctl
 *   and the station service) before the driver is called: channels are numbered from 0, levels
 *   are in the model's range (lc_model_level_range).
 * - Texts are UTF-8 and zero-terminated. Texts the library returns stay valid for the life of
 *   the process (lc_last_error: until the thread's next failing call).
 * - The interface keeps its own connection state: lc_connect succeeds when the driver's connect
 *   did, and a later link loss or lc_disconnect ends it. So the models whose drivers never
 *   report themselves connected (Byon_ERI2, PlusTek_STB64C) are driven like any other.
 * - An operation the model lacks (its table cell says refused) answers LC_ERR_UNSUPPORTED
 *   whether or not the light is connected.
 *
 * Declarations are C89; the header also compiles as C++ (extern "C").
 */

#include <stddef.h>

#if defined(_WIN32)
#if defined(LIGHTCONTROL_BUILD)
#define LC_C_API __declspec(dllexport)
#elif defined(LIGHTCONTROL_STATIC)
#define LC_C_API
#else
#define LC_C_API __declspec(dllimport)
#endif
/* One calling convention on every Windows compiler (C# P/Invoke: CallingConvention.Cdecl). */
#define LC_CALL __cdecl
#else
#if defined(__GNUC__)
#define LC_C_API __attribute__((visibility("default")))
#else
/* Marks a function the library exports: on Windows dllexport while the library is built,
 * dllimport for its users (nothing with LIGHTCONTROL_STATIC); elsewhere default visibility. */
#define LC_C_API
#endif
/* The calling convention of every function: __cdecl on Windows, the platform's own elsewhere. */
#define LC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define LC_OK 0
/* A NULL handle or pointer, a channel or level outside the model's range, a non-finite level,
 * a level with more decimals than the model takes, a target that names no port or address. */
#define LC_ERR_ARGUMENT -1
/* The light is not connected (never connected, disconnected, or its link was lost). */
#define LC_ERR_NOT_CONNECTED -2
/* The driver or the controller reported the command not done. */
#define LC_ERR_NOT_DONE -3
/* The model lacks this operation (the model table says "refused"). */
#define LC_ERR_UNSUPPORTED -4
/* Connecting failed: device missing or busy, no answer, refused. */
#define LC_ERR_CONNECT -5
/* No model of that name. */
#define LC_ERR_UNKNOWN_MODEL -6

/* The version of this interface: 1. Raised only on an incompatible change; a program checks it
 * before its first other call. */
LC_C_API int LC_CALL lc_abi_version(void);

/* The library's version, "MAJOR.MINOR.PATCH". */
LC_C_API const char* LC_CALL lc_version(void);

/* The calling thread's text for its last failed call, one line ("" if no call of this thread
 * failed yet). A successful call leaves it as it was. */
LC_C_API const char* LC_CALL lc_last_error(void);

/* The number of models in the model table. */
LC_C_API int LC_CALL lc_model_count(void);

/* The name of the model at index 0 .. lc_model_count()-1 in table order ("ALT_2RSD",
 * "LFusion_PD", ...); NULL outside that range. "Simulation" (lc_open) is not in the table. */
LC_C_API const char* LC_CALL lc_model_name(int index);

/* The number of channels of a model (channels 0 .. n-1); case does not matter in the name, and
 * '-' counts as '_'. LC_ERR_ARGUMENT for NULL, LC_ERR_UNKNOWN_MODEL for no such model. */
LC_C_API int LC_CALL lc_model_channels(const char* model);

/* The level range of a model: *low and *high set, LC_OK; LC_ERR_ARGUMENT for a NULL pointer,
 * LC_ERR_UNKNOWN_MODEL for no such model. */
LC_C_API int LC_CALL lc_model_level_range(const char* model, int* low, int* high);

/* One driver object. */
typedef struct lc_light lc_light;

/* A new, unconnected driver for a model of the table (names as lc_model_channels takes them),
 * or for "Simulation" (no controller: 8 channels, levels 0..255, nothing is sent). Opens and
 * sends nothing. LC_OK with *out set; LC_ERR_ARGUMENT for a NULL pointer, LC_ERR_UNKNOWN_MODEL
 * for no such model (then *out is NULL). Free it with lc_close. */
LC_C_API int LC_CALL lc_open(const char* model, lc_light** out);

/* Disconnects the light if it is connected (what the model's disconnect sends, e.g. the ALT
 * drivers switch their channels off), then frees it. NULL is ignored. */
LC_C_API void LC_CALL lc_close(lc_light* light);

/* Connects the light. target: for a serial model the COM port, "COM3" or "3" (on Linux COMn
 * leads to the device the port folder names: $LIGHTCONTROL_PORT_DIR, see lightctl ports); for a
 * network model the controller's address, "host" or "host:port" (Shinhan_TCP controllers take
 * port 88 only). baud: the bit rate of the settings record, 0 for the model's own. Sends the
 * model's start-up frames, if it has any; a connected light is disconnected first. LC_OK;
 * LC_ERR_ARGUMENT for a NULL handle or target, a target that names no port, or a negative
 * baud; LC_ERR_CONNECT when the driver did not connect (nothing is left open). */
LC_C_API int LC_CALL lc_connect(lc_light* light, const char* target, int baud);

/* Closes the connection (what the model's disconnect sends). LC_OK, also when it was not
 * connected; LC_ERR_ARGUMENT for a NULL handle. */
LC_C_API int LC_CALL lc_disconnect(lc_light* light);

/* 1 while the light is connected (lc_connect succeeded, and neither lc_disconnect nor a lost
 * link ended it), else 0 (also for NULL). */
LC_C_API int LC_CALL lc_is_connected(const lc_light* light);

/* Sets a channel to a level: sends the model's level command. A level above the range of a
 * model that sends such a level as its largest (PlusTek_STB64C) is sent as the largest.
 * LC_OK; LC_ERR_ARGUMENT (channel or level outside the model's range, non-finite, too many
 * decimals); LC_ERR_NOT_CONNECTED (also when the link turns out lost: the connection ends);
 * LC_ERR_NOT_DONE. */
LC_C_API int LC_CALL lc_set_level(lc_light* light, int channel, double level);

/* The level of a channel as the driver knows it (the level it last sent; some models keep one
 * level for all channels, MVSol_TCP asks the controller): *level set, LC_OK. Errors as
 * lc_set_level; LC_ERR_ARGUMENT for a NULL level. */
LC_C_API int LC_CALL lc_get_level(lc_light* light, int channel, double* level);

/* Switches a channel on (on 1) or off (on 0) with the model's switch command; models without
 * one send nothing and answer LC_OK. Errors as lc_set_level. */
LC_C_API int LC_CALL lc_set_on(lc_light* light, int channel, int on);

/* Switches every channel on (on 1) or off (on 0); LC_ERR_UNSUPPORTED for models without it.
 * Errors as lc_set_level. */
LC_C_API int LC_CALL lc_set_all_on(lc_light* light, int on);

/* Sets every channel to a whole level (PD-series models send their all-channels command, others
 * send nothing). Errors as lc_set_level. */
LC_C_API int LC_CALL lc_set_all_level(lc_light* light, double level);

/* The controller's status: *status (1 well, 0 not) and its text ("Connected", "R1OK", ...),
 * cut to fit text_size bytes and always zero-terminated. The PD-series models ask the
 * controller; Shinhan_TCP asks only when the status-test address is the light's own address
 * (else it reports the connection). LC_OK; LC_ERR_ARGUMENT for a NULL handle, status or text,
 * or text_size 0; LC_ERR_UNSUPPORTED for models without a status query; LC_ERR_NOT_CONNECTED;
 * LC_ERR_NOT_DONE when the controller answered with an error (status and text are set). */
LC_C_API int LC_CALL lc_get_status(lc_light* light, int* status, char* text, size_t text_size);

/* Called with the driver's texts for its application ("Socket Closed! [127.0.0.1]",
 * "Connect Socket Fail! [...]", "[LightControl] Update Current Light Value!"): user as given to
 * lc_set_message_handler, text valid during the call only. Called on the thread that made the
 * driver act (a call of the interface, or lc_poll); it must not close the light. */
typedef void(LC_CALL* lc_message_fn)(void* user, const char* text);

/* Installs the function that hears the light's texts; NULL fn removes it. LC_OK;
 * LC_ERR_ARGUMENT for a NULL handle. */
LC_C_API int LC_CALL lc_set_message_handler(lc_light* light, lc_message_fn fn, void* user);

/* Delivers the pending network notifications of the calling thread's connections (a Shinhan_TCP
 * controller's level reports, a connection the controller closed), waiting up to timeout_ms
 * (0: only looks) for the first. A program without an event loop calls it now and then; the
 * message handlers hear what happened. The number of notifications delivered (0 or more). */
LC_C_API int LC_CALL lc_poll(int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* LIGHTCONTROL_C_H */
