// P/Invoke declarations for the LightControl C interface (lightcontrol_c.h), and a small
// disposable Light over them. The same file works with Mono on Linux (liblightcontrol.so on
// LD_LIBRARY_PATH) and with .NET on Windows (lightcontrol.dll beside the program, 64-bit).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace LightControl
{
    public static class Native
    {
        const string Lib = "lightcontrol";

        public const int LC_OK = 0;
        public const int LC_ERR_ARGUMENT = -1;
        public const int LC_ERR_NOT_CONNECTED = -2;
        public const int LC_ERR_NOT_DONE = -3;
        public const int LC_ERR_UNSUPPORTED = -4;
        public const int LC_ERR_CONNECT = -5;
        public const int LC_ERR_UNKNOWN_MODEL = -6;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void MessageFn(IntPtr user, IntPtr text);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_abi_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr lc_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr lc_last_error();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_model_count();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr lc_model_name(int index);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_model_channels(byte[] model);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_model_level_range(byte[] model, out int low, out int high);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_open(byte[] model, out IntPtr light);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern void lc_close(IntPtr light);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_connect(IntPtr light, byte[] target, int baud);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_disconnect(IntPtr light);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_is_connected(IntPtr light);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_set_level(IntPtr light, int channel, double level);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_get_level(IntPtr light, int channel, out double level);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_set_on(IntPtr light, int channel, int on);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_set_all_on(IntPtr light, int on);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_set_all_level(IntPtr light, double level);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_get_status(IntPtr light, out int status, byte[] text,
                                               UIntPtr textSize);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_set_message_handler(IntPtr light, MessageFn fn, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        public static extern int lc_poll(int timeoutMs);

        // A zero-terminated UTF-8 text for the library.
        public static byte[] Utf8(string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        // A zero-terminated UTF-8 text of the library ("" for NULL).
        public static string Text(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return "";
            var bytes = new List<byte>();
            for (int i = 0;; ++i) {
                byte b = Marshal.ReadByte(text, i);
                if (b == 0)
                    break;
                bytes.Add(b);
            }
            return Encoding.UTF8.GetString(bytes.ToArray());
        }
    }

    // A failed call: the LC_ERR_ code and the library's text.
    public class LightControlException : Exception
    {
        public int Code { get; private set; }
        public LightControlException(int code, string text) : base(text) { Code = code; }
    }

    public sealed class Light : IDisposable
    {
        IntPtr handle;

        static int Check(int rc)
        {
            if (rc < 0)
                throw new LightControlException(rc, Native.Text(Native.lc_last_error()));
            return rc;
        }

        public Light(string model) { Check(Native.lc_open(Native.Utf8(model), out handle)); }
        public void Dispose()
        {
            if (handle != IntPtr.Zero)
                Native.lc_close(handle);
            handle = IntPtr.Zero;
        }
        public void Connect(string target, int baud = 0)
        {
            Check(Native.lc_connect(handle, Native.Utf8(target), baud));
        }
        public void Disconnect() { Check(Native.lc_disconnect(handle)); }
        public bool IsConnected { get { return Native.lc_is_connected(handle) == 1; } }
        public void SetLevel(int channel, double level)
        {
            Check(Native.lc_set_level(handle, channel, level));
        }
        public double GetLevel(int channel)
        {
            double level;
            Check(Native.lc_get_level(handle, channel, out level));
            return level;
        }
        public void On(int channel) { Check(Native.lc_set_on(handle, channel, 1)); }
        public void Off(int channel) { Check(Native.lc_set_on(handle, channel, 0)); }
        public string Status(out int status)
        {
            var text = new byte[256];
            Check(Native.lc_get_status(handle, out status, text, (UIntPtr)text.Length));
            int n = Array.IndexOf(text, (byte)0);
            return Encoding.UTF8.GetString(text, 0, n < 0 ? text.Length : n);
        }
    }
}
