// Ravlon from C# through P/Invoke of the C interface (ravlon_c.h): the
// simulated default board's rails, the model text of a regulator, and a
// bundle of three reads. Build and run (Linux, mono):
//   mcs -out:RavlonExample.exe RavlonExample.cs
//   LD_LIBRARY_PATH=<folder of libravlon.so and libravlon_sim.so> mono RavlonExample.exe
// On Windows the same program finds ravlon.dll and ravlon_sim.dll beside it.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class Native
{
    public const int Successful = 0;
    public const int Bundle = 5;
    public const int ReadWriteByte = 2;
    public const int ReadWriteWord = 3;

    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_create(out IntPtr server);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern void ravlon_destroy(IntPtr server);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_open_port(IntPtr server);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern void ravlon_library_version(out int major, out int minor, out int build, out int revision);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr ravlon_status_name(int status);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_last_status(IntPtr server);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_get_data(IntPtr server, int protocol, uint command, uint slaveAddress,
                                             out uint value);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_put_data(IntPtr server, int protocol, uint command, uint slaveAddress,
                                             uint value, int group, int delayMs);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_get_linear(IntPtr server, uint command, uint slaveAddress, int protocol,
                                               out double value, out uint raw);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_get_long_block(IntPtr server, uint command, uint slaveAddress,
                                                   ref int bytes, byte[] data, UIntPtr capacity);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_set_bundle(IntPtr server, int enable, uint[] results, UIntPtr capacity,
                                               ref int nextIndex, out int wasEnabled);
    [DllImport("ravlon", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_get_data_bundle(IntPtr server, int protocol, uint command, uint slaveAddress,
                                                    uint[] results, UIntPtr capacity, ref int nextIndex);
    [DllImport("ravlon_sim", CallingConvention = CallingConvention.Cdecl)]
    public static extern int ravlon_sim_install(string boardText, StringBuilder error, UIntPtr errorCapacity);
}

static class RavlonExample
{
    static string Name(int status) => Marshal.PtrToStringAnsi(Native.ravlon_status_name(status));

    static void Require(int status, string what)
    {
        if (status != Native.Successful) throw new Exception(what + " failed: " + Name(status));
    }

    static int Main()
    {
        try
        {
            Native.ravlon_library_version(out int major, out int minor, out int build, out _);
            Console.WriteLine($"library {major}.{minor}.{build}");
            Require(Native.ravlon_sim_install(null, null, UIntPtr.Zero), "installing the simulated board");
            Require(Native.ravlon_create(out IntPtr server), "ravlon_create");
            try
            {
                Require(Native.ravlon_open_port(server), "ravlon_open_port");
                const uint regulator = 0xB0;
                for (uint page = 0; page < 2; ++page)
                {
                    Require(Native.ravlon_put_data(server, Native.ReadWriteByte, 0x00, regulator, page, 0, 0), "PAGE");
                    Require(Native.ravlon_get_linear(server, 0x8B, regulator, Native.ReadWriteWord,
                                                     out double volts, out uint raw), "READ_VOUT");
                    Console.WriteLine($"0x{regulator:X2} page {page} READ_VOUT {volts:F3} V (0x{raw:x4})");
                }
                var model = new byte[255];
                int count = 0;
                Require(Native.ravlon_get_long_block(server, 0x9A, regulator, ref count, model,
                                                     (UIntPtr)model.Length), "MFR_MODEL");
                Console.WriteLine($"0x{regulator:X2} MFR_MODEL {Encoding.ASCII.GetString(model, 0, count)}");

                // Three reads in one exchange, their values in queue order.
                var results = new uint[3];
                int next = 0;
                Require(Native.ravlon_set_bundle(server, 1, null, UIntPtr.Zero, ref next, out _), "bundle on");
                foreach (uint address in new uint[] { 0xB0, 0xB4, 0xB8 })
                {
                    int queued = Native.ravlon_get_data_bundle(server, Native.ReadWriteByte, 0x19, address, results,
                                                               (UIntPtr)results.Length, ref next);
                    if (queued != Native.Bundle) throw new Exception("queueing a read failed: " + Name(queued));
                }
                int last = Native.ravlon_set_bundle(server, 0, results, (UIntPtr)results.Length, ref next, out _);
                Console.WriteLine($"CAPABILITY bundled: {results[0]:x2} {results[1]:x2} {results[2]:x2} ({Name(last)})");
                int missing = Native.ravlon_get_data(server, Native.ReadWriteByte, 0x19, 0xB2, out _);
                Console.WriteLine($"0xB2: {Name(missing)}, last status {Name(Native.ravlon_last_status(server))}");
            }
            finally
            {
                Native.ravlon_destroy(server);
            }
            return 0;
        }
        catch (Exception e)
        {
            Console.Error.WriteLine("RavlonExample: " + e.Message);
            return 1;
        }
    }
}
