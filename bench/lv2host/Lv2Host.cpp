// ferrowave-lv2host: a small offline LV2 host for CPU comparisons between LV2 effect plug-ins.
//
// It runs one plug-in over a WAV file in blocks of a fixed size, as a DAW's audio thread would,
// and prints the thread CPU time spent per second of audio, the wall time, the worst block and
// the reported latency. It offers what JUCE-built LV2 plug-ins require (urid map and unmap,
// options with the block lengths, bounded block length, log, worker), feeds atom inputs an empty
// sequence every block and leaves control inputs at their defaults unless told otherwise.
//
// Build: g++ -O2 -std=c++17 Lv2Host.cpp -o ferrowave-lv2host $(pkg-config --cflags --libs lilv-0 sndfile)

#include "MusicSignal.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
#endif

namespace
{
    // Set by -q. While it is true, logVPrintf drops every plug-in log message and returns 0.
    bool quiet = false;

    // Reads the given POSIX clock as seconds in a double. run reads it with the monotonic clock
    // for wall time, the process clock for the CPU time of all threads, and the thread clock for
    // this thread's own time.
    double clockSeconds (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    //==============================================================================
    /** urid:map and urid:unmap. Plug-ins may map from any thread, hence the lock. */
    class UridMap
    {
    public:
        // Returns the id of uri, handing out the next id the first time a URI is seen. Ids start
        // at 1 and count up in the order URIs are first mapped: the first URI gets 1, the second
        // 2, and mapping the first again returns 1. Zero is never handed out, so it keeps its LV2
        // meaning of no URID.
        LV2_URID map (const char* uri)
        {
            const std::lock_guard<std::mutex> guard (lock);
            const auto found = ids.find (uri);
            if (found != ids.end())
                return found->second;
            // The vector and the map each keep their own copy of the text, so the plug-in's
            // pointer need not outlive the call.
            uris.emplace_back (uri);
            // The id is the new size of uris, so uris[id - 1] holds its URI, which is where unmap
            // looks it up.
            const auto id = (LV2_URID) uris.size();
            ids.emplace (uris.back(), id);
            return id;
        }

        // Inverse of map. Id 0, or any id above the number handed out so far, gives nullptr.
        const char* unmap (LV2_URID id)
        {
            const std::lock_guard<std::mutex> guard (lock);
            return id == 0 || id > uris.size() ? nullptr : uris[id - 1].c_str();
        }

        // C structs for the two LV2 features. Each stores this as its handle together with a
        // captureless lambda. The lambda converts to the plain function pointer the C interface
        // expects, casts the handle back to UridMap and forwards to the member function.
        LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                                  { return static_cast<UridMap*> (h)->map (uri); } };
        LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                                      { return static_cast<UridMap*> (h)->unmap (id); } };

    private:
        // Guards both containers. map and unmap hold it for the whole lookup and any insertion.
        std::mutex lock;
        std::unordered_map<std::string, LV2_URID> ids;
        std::vector<std::string> uris; // the URI of id n is uris[n - 1]
    };

    // LV2 log callback, whose handle is the UridMap that run passes in the log feature. Each
    // message is prefixed with the part of the type URI after its last '#', or with "log" when the
    // type is unknown or has no '#'. A type URI ending in "#Warning" prints "[plug-in Warning] ".
    int logVPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
    {
        if (quiet)
            return 0;
        const char* typeUri = static_cast<UridMap*> (handle)->unmap (type);
        const char* hash = typeUri != nullptr ? std::strrchr (typeUri, '#') : nullptr;
        std::fprintf (stderr, "[plug-in %s] ", hash != nullptr ? hash + 1 : "log");
        return std::vfprintf (stderr, format, args);
    }

    // Variadic form of the log callback. It packs its arguments into a va_list, hands them to
    // logVPrintf and returns that function's count.
    int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const int written = logVPrintf (handle, type, format, args);
        va_end (args);
        return written;
    }

    //==============================================================================
    /** worker:schedule for an offline host: the work is done at once, inside schedule_work, and
        the responses are delivered after the block, as the worker extension requires. Doing it on
        the audio thread puts its cost into the measured time, which is where a plug-in that
        leans on its worker should pay for it in a comparison. */
    struct Worker
    {
        // The plug-in's worker interface and handle, which run fills in after instantiation. While
        // interface is null, scheduleWork reports an error and afterRun does nothing.
        const LV2_Worker_Interface* interface = nullptr;
        LV2_Handle handle = nullptr;
        // Each response is copied out of the plug-in's memory at the moment of the call and held
        // here until afterRun delivers it.
        std::vector<std::vector<uint8_t>> responses;
        LV2_Worker_Schedule schedule { this, scheduleWork };

        // Callback passed to work(). Its h is this Worker, passed as the respond handle in
        // scheduleWork.
        static LV2_Worker_Status respond (LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
        {
            const auto* bytes = static_cast<const uint8_t*> (data);
            static_cast<Worker*> (h)->responses.emplace_back (bytes, bytes + size);
            return LV2_WORKER_SUCCESS;
        }

        // Runs the plug-in's work function at once on the calling thread, with this Worker as the
        // respond handle. Any responses are therefore already queued when lilv_instance_run
        // returns.
        static LV2_Worker_Status scheduleWork (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
        {
            auto& worker = *static_cast<Worker*> (h);
            if (worker.interface == nullptr || worker.interface->work == nullptr)
                return LV2_WORKER_ERR_UNKNOWN;
            return worker.interface->work (worker.handle, respond, &worker, size, data);
        }

        // Called after each lilv_instance_run: delivers the queued responses, then calls end_run
        // once. Each round first takes the whole queue out with swap. Work that a work_response
        // schedules in turn fills the fresh queue and is delivered in the next round, up to 16
        // rounds. Anything still queued after that waits for the next block's call.
        void afterRun()
        {
            if (interface == nullptr)
                return;
            // A response may schedule more work; the bound stops a plug-in that always does.
            for (int round = 0; round < 16 && ! responses.empty(); ++round)
            {
                std::vector<std::vector<uint8_t>> pending;
                pending.swap (responses);
                for (auto& response : pending)
                    if (interface->work_response != nullptr)
                        interface->work_response (handle, (uint32_t) response.size(), response.data());
            }
            // end_run is called after every run, whether or not any response came.
            if (interface->end_run != nullptr)
                interface->end_run (handle);
        }
    };

    //==============================================================================
    enum class PortKind { audio, control, cv, atom, other };

    // One plug-in port as read from its description: its kind and direction, its start value (the
    // default or a -c override), its range, and for atom ports the buffer capacity in bytes.
    struct Port
    {
        uint32_t index = 0;
        std::string symbol, name;
        PortKind kind = PortKind::other;
        bool isInput = false, isOptional = false, reportsLatency = false;
        float value = 0.0f, minimum = 0.0f, maximum = 0.0f;
        // Default atom buffer capacity in bytes. describePorts raises it to the port's resize-port
        // minimumSize when that is larger.
        uint32_t atomCapacity = 8192;
    };

    // Owns every LilvNode created through uri and frees them all when it goes out of scope, so
    // describePorts can make its URI nodes without freeing each one.
    struct Nodes
    {
        explicit Nodes (LilvWorld* w) : world (w) {}
        ~Nodes() { for (auto* n : all) lilv_node_free (n); }
        LilvNode* uri (const char* text) { all.push_back (lilv_new_uri (world, text)); return all.back(); }

        LilvWorld* world;
        std::vector<LilvNode*> all;
    };

    // True when any value of the port's designation property equals wanted. The loop checks every
    // value, and the node list from lilv is freed before the result is returned.
    bool hasDesignation (const LilvPlugin* plugin, const LilvPort* port, const LilvNode* designation, const LilvNode* wanted)
    {
        LilvNodes* values = lilv_port_get_value (plugin, port, designation);
        bool found = false;
        LILV_FOREACH (nodes, it, values)
            found = found || lilv_node_equals (lilv_nodes_get (values, it), wanted);
        lilv_nodes_free (values);
        return found;
    }

    // Reads every port of the plug-in, in index order, into a Port, so ports[i].index == i.
    std::vector<Port> describePorts (LilvWorld* world, const LilvPlugin* plugin)
    {
        Nodes n (world);
        const auto* audioPort = n.uri (LV2_CORE__AudioPort);
        const auto* controlPort = n.uri (LV2_CORE__ControlPort);
        const auto* cvPort = n.uri (LV2_CORE__CVPort);
        const auto* atomPort = n.uri (LV2_ATOM__AtomPort);
        const auto* inputPort = n.uri (LV2_CORE__InputPort);
        const auto* optional = n.uri (LV2_CORE__connectionOptional);
        const auto* reportsLatency = n.uri (LV2_CORE__reportsLatency);
        const auto* designation = n.uri (LV2_CORE__designation);
        const auto* latency = n.uri (LV2_CORE__latency);
        const auto* enabled = n.uri (LV2_CORE_PREFIX "enabled");
        const auto* freeWheeling = n.uri (LV2_CORE__freeWheeling);
        const auto* minimumSize = n.uri (LV2_RESIZE_PORT__minimumSize);

        // lilv fills the three arrays in one call, one entry per port index, with NaN where the
        // description gives no value.
        const uint32_t count = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimums (count), maximums (count), defaults (count);
        lilv_plugin_get_port_ranges_float (plugin, minimums.data(), maximums.data(), defaults.data());

        std::vector<Port> ports (count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const LilvPort* lilvPort = lilv_plugin_get_port_by_index (plugin, i);
            Port& port = ports[i];
            port.index = i;
            port.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, lilvPort));
            if (LilvNode* name = lilv_port_get_name (plugin, lilvPort))
            {
                port.name = lilv_node_as_string (name);
                lilv_node_free (name);
            }
            port.isInput = lilv_port_is_a (plugin, lilvPort, inputPort);
            port.isOptional = lilv_port_has_property (plugin, lilvPort, optional);
            port.kind = lilv_port_is_a (plugin, lilvPort, audioPort)     ? PortKind::audio
                      : lilv_port_is_a (plugin, lilvPort, controlPort) ? PortKind::control
                      : lilv_port_is_a (plugin, lilvPort, cvPort)      ? PortKind::cv
                      : lilv_port_is_a (plugin, lilvPort, atomPort)    ? PortKind::atom
                                                                        : PortKind::other;
            port.minimum = minimums[i];
            port.maximum = maximums[i];
            // The start value is the default, else the minimum, else 0. A port with no default and
            // a minimum of -12 starts at -12.
            port.value = ! std::isnan (defaults[i]) ? defaults[i] : ! std::isnan (minimums[i]) ? minimums[i] : 0.0f;

            // An output control port counts as the latency port if it has the reportsLatency
            // property or is designated as lv2:latency.
            if (port.kind == PortKind::control && ! port.isInput)
                port.reportsLatency = lilv_port_has_property (plugin, lilvPort, reportsLatency)
                                   || hasDesignation (plugin, lilvPort, designation, latency);

            // A DAW plays with the plug-in switched on and not free-wheeling, whatever the defaults say.
            if (port.kind == PortKind::control && port.isInput)
            {
                if (hasDesignation (plugin, lilvPort, designation, enabled))
                    port.value = 1.0f;
                if (hasDesignation (plugin, lilvPort, designation, freeWheeling))
                    port.value = 0.0f;
            }

            // minimumSize only ever raises the capacity. A smaller or non-integer value leaves the
            // default of 8192 bytes.
            if (port.kind == PortKind::atom)
            {
                LilvNodes* sizes = lilv_port_get_value (plugin, lilvPort, minimumSize);
                if (sizes != nullptr && lilv_nodes_size (sizes) > 0 && lilv_node_is_int (lilv_nodes_get_first (sizes)))
                    port.atomCapacity = std::max (port.atomCapacity, (uint32_t) lilv_node_as_int (lilv_nodes_get_first (sizes)));
                lilv_nodes_free (sizes);
            }
        }
        return ports;
    }

    // Label for the --ports listing. PortKind::other breaks out of the switch and reaches the
    // return after it.
    const char* kindName (PortKind kind)
    {
        switch (kind)
        {
            case PortKind::audio:   return "audio";
            case PortKind::control: return "control";
            case PortKind::cv:      return "cv";
            case PortKind::atom:    return "atom";
            case PortKind::other:   break;
        }
        return "other";
    }

    //==============================================================================
    /** A 64-byte aligned, zeroed float buffer: plug-ins may use aligned loads on their ports. */
    struct AlignedBuffer
    {
        // Rounds the byte count up to a multiple of 64, since aligned_alloc wants a size that is a
        // multiple of the alignment. A size of 0 still gets room for one float. Example: 100
        // floats are 400 bytes, allocated as 448, of which the first 400 are zeroed.
        explicit AlignedBuffer (size_t size)
        {
            const size_t bytes = std::max<size_t> (size, 1) * sizeof (float);
            data = static_cast<float*> (std::aligned_alloc (64, (bytes + 63) / 64 * 64));
            std::memset (data, 0, bytes);
        }
        ~AlignedBuffer() { std::free (data); }
        // Copying is deleted so that two objects never free the same memory. Instance holds these
        // buffers through unique_ptr.
        AlignedBuffer (const AlignedBuffer&) = delete;
        AlignedBuffer& operator= (const AlignedBuffer&) = delete;

        float* data;
    };

    // Everything one plug-in instance needs: the lilv instance, its worker and the buffers its
    // ports are connected to. run keeps each Instance behind a unique_ptr. This way the addresses
    // of worker.schedule, which holds this, and of the buffers handed to the plug-in do not move
    // when the vector of instances grows.
    struct Instance
    {
        LilvInstance* lilv = nullptr;
        Worker worker;
        // Points at this instance's own worker, so the work each instance schedules goes through
        // its own interface and handle.
        LV2_Feature workerFeature { LV2_WORKER__schedule, &worker.schedule };
        std::vector<std::unique_ptr<AlignedBuffer>> audioIn, audioOut, cv;
        // One float per port index, connected as that control port's value. The reported latency
        // is read back from this vector.
        std::vector<float> controls;                 // indexed by port
        std::vector<std::vector<uint8_t>> atoms;     // indexed by port; empty for other kinds

        // Frees the plug-in instance, if one was created, when the Instance is destroyed.
        ~Instance()
        {
            if (lilv != nullptr)
                lilv_instance_free (lilv);
        }
    };

    //==============================================================================
    int usage (int status)
    {
        // Help goes to stdout with status 0 and errors to stderr. main returns the status as the
        // exit code.
        std::fprintf (status == 0 ? stdout : stderr,
                      "usage: ferrowave-lv2host [-b FRAMES] [-c SYMBOL=VALUE]... [-q] PLUGIN_URI IN.wav [OUT.wav]\n"
                      "       ferrowave-lv2host --ports PLUGIN_URI\n"
                      "       ferrowave-lv2host --list-plugins BUNDLE_DIR\n"
                      "       ferrowave-lv2host --make-signal OUT.wav SECONDS\n"
                      "\n"
                      "  -b FRAMES        block length (default 512); every block has this length\n"
                      "  -c SYMBOL=VALUE  set an input control port (repeatable; see --ports)\n"
                      "  -q               no plug-in log messages\n"
                      "  OUT.wav          write the processed audio (32-bit float, not latency-compensated)\n"
                      "\n"
                      "Prints one line of KEY=VALUE fields. cpu_per_audio_s is this thread's CPU time spent\n"
                      "processing, per second of audio; process_cpu_per_audio_s counts every thread, so a\n"
                      "difference shows work a plug-in hands to threads of its own. Plug-ins are looked up\n"
                      "in LV2_PATH.\n");
        return status;
    }

    // Writes a 48 kHz stereo 24-bit WAV of the given length from lv2host::MusicSignal, for use as
    // the input of a run. Returns 0 only when every frame was written.
    int makeSignal (const char* path, double seconds)
    {
        constexpr int rate = 48000;
        std::vector<float> left, right;
        lv2host::MusicSignal::make (seconds, rate, left, right);

        SF_INFO info {};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open (path, SFM_WRITE, &info);
        if (file == nullptr)
        {
            std::fprintf (stderr, "cannot write %s: %s\n", path, sf_strerror (nullptr));
            return 1;
        }
        // libsndfile takes frames interleaved, so frame i is left then right at 2i and 2i + 1.
        std::vector<float> interleaved (2 * left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        const auto written = sf_writef_float (file, interleaved.data(), (sf_count_t) left.size());
        sf_close (file);
        return written == (sf_count_t) left.size() ? 0 : 1;
    }

    // Loads only the given bundle directory, not LV2_PATH, and prints the URI of each plug-in it
    // describes. The exit status is 1 when there is none.
    int listPlugins (const char* bundleDir)
    {
        LilvWorld* world = lilv_world_new();
        std::string path (bundleDir);
        if (path.empty() || path.back() != '/')
            path += '/'; // lilv wants the bundle URI with its trailing slash
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        const LilvPlugins* plugins = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, it, plugins)
            std::printf ("%s\n", lilv_node_as_uri (lilv_plugin_get_uri (lilv_plugins_get (plugins, it))));
        // Counted before the world is freed, because the plug-in list belongs to the world.
        const bool any = lilv_plugins_size (plugins) > 0;
        lilv_node_free (bundle);
        lilv_world_free (world);
        if (! any)
            std::fprintf (stderr, "no plug-in found in %s\n", bundleDir);
        return any ? 0 : 1;
    }

    // Parsed command line: the block length, the -c overrides in the order given, the --ports
    // flag, and the URI and file paths taken from the positional arguments.
    struct Settings
    {
        uint32_t block = 512;
        std::vector<std::pair<std::string, float>> controls;
        bool listPorts = false;
        std::string uri, input, output;
    };

    // Loads the plug-in, fits its ports to the file, then instantiates and connects every
    // instance. It then times the block loop and prints one result line. It returns 0 on success,
    // 2 for an unknown -c symbol and 1 for any other failure. The order is fixed: ports are
    // described and overridden before instantiation, every buffer exists before activation, and
    // the clocks are read only around the block loop.
    int run (const Settings& settings)
    {
        LilvWorld* world = lilv_world_new();
        // Loads every bundle on the LV2 path. The plug-in is then looked up among them by its URI.
        lilv_world_load_all (world);
        // Frees the world on every return from here on. Nothing obtained from lilv through the
        // world is used after run returns.
        const std::unique_ptr<LilvWorld, void (*) (LilvWorld*)> worldOwner (world, lilv_world_free);
        LilvNode* uriNode = lilv_new_uri (world, settings.uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "plug-in not found: %s (is its folder in LV2_PATH?)\n", settings.uri.c_str());
            return 1;
        }
        LilvNode* nameNode = lilv_plugin_get_name (plugin);
        // Falls back to the URI when the plug-in has no name.
        const std::string pluginName = nameNode != nullptr ? lilv_node_as_string (nameNode) : settings.uri;
        lilv_node_free (nameNode);

        std::vector<Port> ports = describePorts (world, plugin);
        // A later -c for the same symbol overwrites an earlier one, since each one simply sets
        // port->value.
        for (const auto& [symbol, value] : settings.controls)
        {
            // The init-capture copies symbol because a C++17 lambda cannot capture a structured
            // binding.
            const auto port = std::find_if (ports.begin(), ports.end(), [&, s = symbol] (const Port& p)
                                            { return p.kind == PortKind::control && p.isInput && p.symbol == s; });
            if (port == ports.end())
            {
                std::fprintf (stderr, "no input control port '%s' (see --ports)\n", symbol.c_str());
                return 2;
            }
            port->value = value;
        }

        // The listing shows the values after the -c overrides and after the enabled and
        // freeWheeling adjustments in describePorts.
        if (settings.listPorts)
        {
            std::printf ("%s  <%s>\n", pluginName.c_str(), settings.uri.c_str());
            for (const auto& p : ports)
                std::printf ("%4u %-3s %-7s %-24s value=%-9g min=%-9g max=%-9g %s%s\n", p.index, p.isInput ? "in" : "out",
                             kindName (p.kind), p.symbol.c_str(), p.value, p.minimum, p.maximum, p.name.c_str(),
                             p.reportsLatency ? " [latency]" : "");
            return 0;
        }

        SF_INFO inputInfo {};
        SNDFILE* inputFile = sf_open (settings.input.c_str(), SFM_READ, &inputInfo);
        if (inputFile == nullptr)
        {
            std::fprintf (stderr, "cannot read %s: %s\n", settings.input.c_str(), sf_strerror (nullptr));
            return 1;
        }
        const int fileChannels = inputInfo.channels;
        // The frame count comes from the file header. The whole file is read into memory, one
        // vector per channel.
        const auto frames = (int64_t) inputInfo.frames;
        const double rate = inputInfo.samplerate;
        std::vector<std::vector<float>> input ((size_t) fileChannels, std::vector<float> ((size_t) frames));
        {
            std::vector<float> interleaved ((size_t) (frames * fileChannels));
            // The read must return every frame. A short read or an empty file ends the run before
            // any plug-in is created.
            const bool complete = sf_readf_float (inputFile, interleaved.data(), frames) == frames;
            sf_close (inputFile);
            if (! complete || frames == 0)
            {
                std::fprintf (stderr, "cannot read the audio of %s\n", settings.input.c_str());
                return 1;
            }
            // Deinterleaves: the sample of channel c at frame f sits at f * channels + c.
            for (int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < fileChannels; ++c)
                    input[(size_t) c][(size_t) f] = interleaved[(size_t) (f * fileChannels + c)];
        }

        // Channel layout: a mono plug-in on a multichannel file runs once per channel, as DAWs
        // do; otherwise file channel n feeds audio input n and inputs beyond the file's channels
        // (side chains) get silence.
        const auto countPorts = [&] (bool isInput)
        {
            return (size_t) std::count_if (ports.begin(), ports.end(), [=] (const Port& p)
                                           { return p.kind == PortKind::audio && p.isInput == isInput; });
        };
        const size_t audioIns = countPorts (true), audioOuts = countPorts (false);
        if (audioIns == 0 || audioOuts == 0)
        {
            std::fprintf (stderr, "not an effect: %zu audio inputs, %zu audio outputs\n", audioIns, audioOuts);
            return 1;
        }
        // A plug-in with one audio input and one audio output on a stereo file gets two instances,
        // one per channel. A stereo plug-in on a mono file gets one instance, with its second
        // input fed silence. A mono plug-in on a mono file gets one instance.
        const int instanceCount = audioIns == 1 && audioOuts == 1 && fileChannels > 1 ? fileChannels : 1;
        // With a single instance, every file channel needs an audio input, so a stereo-input
        // plug-in on a 4-channel file is refused.
        if (instanceCount == 1 && audioIns < (size_t) fileChannels)
        {
            std::fprintf (stderr, "the plug-in has %zu audio inputs, the file %d channels\n", audioIns, fileChannels);
            return 1;
        }
        // One output channel per instance, or otherwise every audio output of the single instance.
        const int outputChannels = instanceCount > 1 ? instanceCount : (int) audioOuts;

        const uint32_t block = settings.block;
        UridMap urids;
        // The log handle is the UridMap, which logVPrintf uses to unmap the type of each message.
        LV2_Log_Log log { &urids, logPrintf, logVPrintf };
        const LV2_URID intType = urids.map (LV2_ATOM__Int), floatType = urids.map (LV2_ATOM__Float);
        const LV2_URID sequenceType = urids.map (LV2_ATOM__Sequence), chunkType = urids.map (LV2_ATOM__Chunk);
        const auto blockLength = (int32_t) block;
        // The sequenceSize option is the largest atom capacity of any port, and at least 8192
        // bytes.
        auto sequenceSize = (int32_t) 8192;
        for (const auto& p : ports)
            if (p.kind == PortKind::atom)
                sequenceSize = std::max (sequenceSize, (int32_t) p.atomCapacity);
        const auto sampleRate = (float) rate;
        // Options the plug-in can read at instantiation: the sample rate as a float, and the block
        // length as minimum, maximum and nominal, all equal because every block has the same
        // length. The list ends with an entry whose key and value are 0 and null, which marks its
        // end. The values are locals of run and stay valid while the instances exist.
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRate },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockLength },
            { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &sequenceSize },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
        LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
        LV2_Feature logFeature { LV2_LOG__log, &log };
        LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
        // These block-length features carry no data; offering them is itself the promise made to
        // the plug-in.
        LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        LV2_Feature fixedFeature { LV2_BUF_SIZE__fixedBlockLength, nullptr };
        LV2_Feature powerOf2Feature { LV2_BUF_SIZE__powerOf2BlockLength, nullptr };
        // True when block has at most one bit set. For example, 512 & 511 == 0, but 500 & 499 !=
        // 0. A block of 0 would also pass, but main refuses it.
        const bool powerOf2 = (block & (block - 1)) == 0;

        // Must list the same features as the array each instance is given below. Every required
        // feature missing from it is named on stderr, and the run stops before instantiation.
        std::vector<std::string> offered { LV2_URID__map, LV2_URID__unmap, LV2_LOG__log, LV2_OPTIONS__options,
                                           LV2_BUF_SIZE__boundedBlockLength, LV2_BUF_SIZE__fixedBlockLength, LV2_WORKER__schedule };
        if (powerOf2)
            offered.emplace_back (LV2_BUF_SIZE__powerOf2BlockLength);
        bool missingFeature = false;
        LilvNodes* required = lilv_plugin_get_required_features (plugin);
        LILV_FOREACH (nodes, it, required)
        {
            const char* feature = lilv_node_as_uri (lilv_nodes_get (required, it));
            if (std::find (offered.begin(), offered.end(), feature) == offered.end())
            {
                std::fprintf (stderr, "the plug-in requires a feature this host lacks: %s\n", feature);
                missingFeature = true;
            }
        }
        lilv_nodes_free (required);
        if (missingFeature)
            return 1;

        // DAWs flush denormals to zero on their audio threads; measuring without it would charge
        // a plug-in for slow paths no user ever meets.
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr (_mm_getcsr() | 0x8040); // FTZ | DAZ
#endif

        // Every buffer is allocated here, before the clock starts, so the timing sees processing only.
        std::vector<std::unique_ptr<Instance>> instances;
        // Index of the port that reports latency, or -1 if there is none. It comes from the shared
        // port list, so the index is the same for every instance.
        int latencyPort = -1;
        for (int k = 0; k < instanceCount; ++k)
        {
            auto instance = std::make_unique<Instance>();
            // The array is terminated by the nullptr pushed below, as LV2 feature arrays are.
            std::vector<const LV2_Feature*> features { &mapFeature, &unmapFeature, &logFeature, &optionsFeature,
                                                       &boundedFeature, &fixedFeature, &instance->workerFeature };
            if (powerOf2)
                features.push_back (&powerOf2Feature);
            features.push_back (nullptr);
            // Every instance is created at the file's sample rate.
            instance->lilv = lilv_plugin_instantiate (plugin, rate, features.data());
            if (instance->lilv == nullptr)
            {
                std::fprintf (stderr, "the plug-in failed to instantiate\n");
                return 1;
            }
            instance->worker.handle = lilv_instance_get_handle (instance->lilv);
            instance->worker.interface = static_cast<const LV2_Worker_Interface*> (
                lilv_instance_get_extension_data (instance->lilv, LV2_WORKER__interface));
            // controls and atoms are sized to the full port count so both can be indexed directly
            // by port index. Entries for ports of other kinds stay unused.
            instance->controls.assign (ports.size(), 0.0f);
            instance->atoms.resize (ports.size());

            for (const auto& p : ports)
            {
                void* buffer = nullptr;
                switch (p.kind)
                {
                    case PortKind::audio:
                    {
                        // Audio buffers are pushed in port index order, so audioIn[a] is the a-th
                        // audio input port, and the block loop feeds file channel a into it.
                        auto& buffers = p.isInput ? instance->audioIn : instance->audioOut;
                        buffers.push_back (std::make_unique<AlignedBuffer> (block));
                        buffer = buffers.back()->data;
                        break;
                    }
                    case PortKind::cv:
                        instance->cv.push_back (std::make_unique<AlignedBuffer> (block));
                        buffer = instance->cv.back()->data;
                        break;
                    case PortKind::control:
                        // Output control ports start at 0 and are written by the plug-in. The
                        // latency is read back from here after the first block.
                        instance->controls[p.index] = p.isInput ? p.value : 0.0f;
                        buffer = &instance->controls[p.index];
                        if (p.reportsLatency)
                            latencyPort = (int) p.index;
                        break;
                    case PortKind::atom:
                        // Room for the sequence header plus atomCapacity bytes of events.
                        instance->atoms[p.index].assign (sizeof (LV2_Atom_Sequence) + p.atomCapacity, 0);
                        buffer = instance->atoms[p.index].data();
                        break;
                    // An optional port of unknown kind is connected to nullptr, that is, left
                    // unconnected. Any other port of unknown kind ends the run.
                    case PortKind::other:
                        if (! p.isOptional)
                        {
                            std::fprintf (stderr, "port %s has a type this host does not know\n", p.symbol.c_str());
                            return 1;
                        }
                        break;
                }
                // Every port gets a connect call. Audio and cv ports get buffers of block floats
                // each.
                lilv_instance_connect_port (instance->lilv, p.index, buffer);
            }
            instances.push_back (std::move (instance));
        }

        // Atom ports are reset before every block: an input holds an empty sequence, an output
        // announces its whole capacity, as the atom extension asks of hosts.
        const auto resetAtoms = [&] (Instance& instance)
        {
            for (const auto& p : ports)
            {
                if (p.kind != PortKind::atom)
                    continue;
                auto& bytes = instance.atoms[p.index];
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (bytes.data());
                // An input's size covers only the sequence body header, so it holds no events. An
                // output announces every byte after the atom header: with the default capacity the
                // buffer is 16 + 8192 bytes, announced as 8200.
                sequence->atom.size = p.isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body) : (uint32_t) (bytes.size() - sizeof (LV2_Atom));
                sequence->atom.type = p.isInput ? sequenceType : chunkType;
                // Zeroes the unit and pad fields of the sequence body.
                sequence->body = {};
            }
        };

        // Filled only when an output path was given. Otherwise nothing is copied out during the
        // loop.
        std::vector<std::vector<float>> output;
        if (! settings.output.empty())
            output.assign ((size_t) outputChannels, std::vector<float> ((size_t) frames));

        // Activation comes after every port is connected and before the first run.
        for (auto& instance : instances)
            lilv_instance_activate (instance->lilv);

        // The last block is padded with silence, as the block length is promised fixed. The first
        // block after activation is reported apart from the others: some plug-ins do one-off work
        // there.
        float latency = -1.0f;
        // firstBlock and worstBlock are the wall time of running all instances for one block, not
        // CPU time.
        double firstBlock = 0.0, worstBlock = 0.0;
        const double wallStart = clockSeconds (CLOCK_MONOTONIC);
        const double processStart = clockSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = clockSeconds (CLOCK_THREAD_CPUTIME_ID);
        // The number of blocks is frames / block rounded up. For example, 1000 frames at block 512
        // give blocks starting at 0 and 512, the second with 488 valid frames and 24 frames of
        // silence.
        for (int64_t start = 0; start < frames; start += block)
        {
            const auto valid = (size_t) std::min<int64_t> (block, frames - start);
            for (int k = 0; k < instanceCount; ++k)
            {
                auto& instance = *instances[(size_t) k];
                for (size_t a = 0; a < instance.audioIn.size(); ++a)
                {
                    // With one instance per channel, instance k always reads file channel k
                    // through its only input. Otherwise input a reads channel a.
                    const size_t channel = instanceCount > 1 ? (size_t) k : a;
                    float* destination = instance.audioIn[a]->data;
                    if (channel < (size_t) fileChannels)
                    {
                        std::memcpy (destination, input[channel].data() + start, valid * sizeof (float));
                        std::memset (destination + valid, 0, (block - valid) * sizeof (float));
                    }
                    else
                    {
                        // Inputs beyond the file's channels are zeroed again every block.
                        std::memset (destination, 0, block * sizeof (float));
                    }
                }
                // Done with the copying, before this block's clock starts.
                resetAtoms (instance);
            }

            // Input and output copying falls outside this per-block timing but inside the thread
            // and process CPU totals.
            const double blockStart = clockSeconds (CLOCK_MONOTONIC);
            for (auto& instance : instances)
            {
                lilv_instance_run (instance->lilv, block);
                // Queued responses are delivered before the next instance runs, so worker cost
                // counts toward this block.
                instance->worker.afterRun();
            }
            const double blockTime = clockSeconds (CLOCK_MONOTONIC) - blockStart;

            if (start == 0)
            {
                firstBlock = blockTime;
                // The latency is read once, after the first block's run. It stays -1 when no port
                // reports it.
                if (latencyPort >= 0)
                    latency = instances[0]->controls[(size_t) latencyPort];
            }
            else
            {
                worstBlock = std::max (worstBlock, blockTime);
            }

            for (size_t c = 0; c < output.size(); ++c)
            {
                // With one instance per channel, output channel c comes from the first output of
                // instance c. With a single instance, it comes from that instance's c-th output.
                // Only valid frames are copied, so the padding is dropped.
                const float* source = instanceCount > 1 ? instances[c]->audioOut[0]->data : instances[0]->audioOut[c]->data;
                std::memcpy (output[c].data() + start, source, valid * sizeof (float));
            }
        }
        // Thread CPU counts only this thread. Process CPU also counts any threads the plug-in
        // runs, which is what the usage text compares.
        const double threadCpu = clockSeconds (CLOCK_THREAD_CPUTIME_ID) - threadStart;
        const double processCpu = clockSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const double wall = clockSeconds (CLOCK_MONOTONIC) - wallStart;

        // Deactivated after the clocks are read. The instances are freed when the vector goes out
        // of scope.
        for (auto& instance : instances)
            lilv_instance_deactivate (instance->lilv);

        // Uses the file's frame count, not the padded length.
        const double audioSeconds = (double) frames / rate;
        // block_budget_us is the real-time length of one block: 512 frames at 48 kHz give 10666.7
        // us.
        std::printf ("plugin=\"%s\" block=%u instances=%d audio_s=%.3f cpu_s=%.4f cpu_per_audio_s=%.5f "
                     "process_cpu_per_audio_s=%.5f wall_s=%.4f wall_per_audio_s=%.5f first_block_us=%.1f "
                     "worst_block_us=%.1f block_budget_us=%.1f latency=%g\n",
                     pluginName.c_str(), block, instanceCount, audioSeconds, threadCpu, threadCpu / audioSeconds,
                     processCpu / audioSeconds, wall, wall / audioSeconds, 1e6 * firstBlock, 1e6 * worstBlock,
                     1e6 * block / rate, latency);

        if (! output.empty())
        {
            SF_INFO outputInfo {};
            // Written at the input's sample rate, with one channel per output channel, as 32-bit
            // float.
            outputInfo.samplerate = (int) rate;
            outputInfo.channels = outputChannels;
            outputInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* outputFile = sf_open (settings.output.c_str(), SFM_WRITE, &outputInfo);
            if (outputFile == nullptr)
            {
                std::fprintf (stderr, "cannot write %s: %s\n", settings.output.c_str(), sf_strerror (nullptr));
                return 1;
            }
            // Interleaves the channels back, the reverse of the read.
            std::vector<float> interleaved ((size_t) (frames * outputChannels));
            for (int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < outputChannels; ++c)
                    interleaved[(size_t) (f * outputChannels + c)] = output[(size_t) c][(size_t) f];
            const bool complete = sf_writef_float (outputFile, interleaved.data(), frames) == frames;
            sf_close (outputFile);
            if (! complete)
                return 1;
        }
        return 0;
    }
} // namespace

// --make-signal and --list-plugins apply only with exactly their own argument count. Anything else
// is parsed as options and positional arguments for run.
int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--make-signal")
        return makeSignal (args[1].c_str(), std::atof (args[2].c_str()));
    if (args.size() == 2 && args[0] == "--list-plugins")
        return listPlugins (args[1].c_str());

    Settings settings;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // An option that needs a value but comes last falls through to the '-' branch and prints
        // usage with status 2.
        const bool hasValue = i + 1 < args.size();
        if (arg == "-h" || arg == "--help")
            return usage (0);
        if (arg == "-q")
            quiet = true;
        else if (arg == "--ports")
            settings.listPorts = true;
        else if (arg == "-b" && hasValue)
            settings.block = (uint32_t) std::strtoul (args[++i].c_str(), nullptr, 10);
        else if (arg == "-c" && hasValue)
        {
            const std::string& setting = args[++i];
            const size_t equals = setting.find ('=');
            if (equals == std::string::npos)
                return usage (2);
            // The text after '=' is parsed with strtof, so a non-number gives 0. The symbol is
            // checked against the ports only later, in run.
            settings.controls.emplace_back (setting.substr (0, equals), std::strtof (setting.c_str() + equals + 1, nullptr));
        }
        else if (! arg.empty() && arg[0] == '-')
            return usage (2);
        else
            positional.push_back (arg);
    }

    // --ports needs only the URI. A run needs the URI and an input, with the output optional. "URI
    // in.wav" is accepted, while "URI" alone or four positional arguments print usage with status
    // 2.
    const size_t needed = settings.listPorts ? 1 : 2, allowed = settings.listPorts ? 1 : 3;
    if (positional.size() < needed || positional.size() > allowed || settings.block == 0)
        return usage (2);
    settings.uri = positional[0];
    if (! settings.listPorts)
    {
        settings.input = positional[1];
        if (positional.size() > 2)
            settings.output = positional[2];
    }
    // run's status becomes the exit code.
    return run (settings);
}
