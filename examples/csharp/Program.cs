// The C# check of the C interface: open a light, connect it, set a level, read the status,
// and see an out-of-range level refused with LC_ERR_ARGUMENT.
// Usage: LightControlCheck.exe MODEL TARGET   (e.g. LFusion_PD COM5). Exit 0 when all holds.
using System;
using LightControl;

static class Program
{
    static int Main(string[] args)
    {
        string model = args.Length > 0 ? args[0] : "LFusion_PD";
        string target = args.Length > 1 ? args[1] : "COM3";
        if (Native.lc_abi_version() != 1) {
            Console.Error.WriteLine("unexpected C interface version " + Native.lc_abi_version());
            return 1;
        }
        Console.WriteLine("LightControl " + Native.Text(Native.lc_version()));
        try {
            using (var light = new Light(model)) {
                light.Connect(target);
                light.SetLevel(0, 200);
                Console.WriteLine("channel 0 at " + light.GetLevel(0));
                int status;
                string text = light.Status(out status);
                Console.WriteLine("status " + status + " " + text);
                try {
                    light.SetLevel(0, 1000);
                    Console.Error.WriteLine("level 1000 was taken");
                    return 1;
                } catch (LightControlException e) {
                    Console.WriteLine("refused: " + e.Message + " (" + e.Code + ")");
                    if (e.Code != Native.LC_ERR_ARGUMENT)
                        return 1;
                }
                if (status != 1)
                    return 1;
            }
        } catch (LightControlException e) {
            Console.Error.WriteLine("failed: " + e.Message + " (" + e.Code + ")");
            return 1;
        }
        Console.WriteLine("C# check passed");
        return 0;
    }
}
