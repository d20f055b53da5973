#pragma once

// A small CLAP host for the tests: it loads Ferrowave.clap, runs one plug-in instance with a main
// thread (the thread that made the host) and an audio thread of its own, answers the plug-in's
// calls, and notes every call the plug-in makes on a thread or at a time the CLAP headers forbid.
// Nothing here uses JUCE: the lifecycle tests build it with AddressSanitizer and without the
// project's code.

#include <clap/clap.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrowave::testing
{

/** The identifier hosts find Ferrowave by in saved projects: it never changes. */
inline constexpr const char* clapPluginId = "audio.ferrowave.ferrowave";

/** The plug-in under test: FERROWAVE_CLAP when set (the install checks name installed copies),
    else the build's own. */
std::string clapPath();

/** A .clap loaded and its entry initialised; deinitialised and unloaded on destruction. The one
    place that knows how the platform loads a shared library. */
class PluginLibrary
{
public:
    explicit PluginLibrary (const std::string& path);
    ~PluginLibrary();

    PluginLibrary (const PluginLibrary&) = delete;
    PluginLibrary& operator= (const PluginLibrary&) = delete;

    /** True once the library is loaded and its entry's init() succeeded. */
    bool isLoaded() const noexcept { return entry != nullptr; }

    /** Why the library did not load (empty when it did). */
    const std::string& getError() const noexcept { return error; }

    const clap_plugin_entry* getEntry() const noexcept { return entry; }

    /** The plug-in factory, or nullptr. */
    const clap_plugin_factory* getFactory() const noexcept;

private:
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    std::string error;
};

/** Every rule the plug-ins broke since the last call, from all hosts of the program: host
    callbacks on the wrong thread or at the wrong time, and misbehaviour that the plug-in logged
    (its own checks of the host, or of itself). Empties the list. */
std::vector<std::string> takeRuleBreaks();

/** A host's change of a parameter's value, `time` samples into a block. */
clap_event_param_value valueEvent (const clap_param_info& parameter, double value, uint32_t time = 0);

/** A value a parameter reported through the output events (from process or flush). */
struct ReportedValue
{
    clap_id id;
    double value;
};

/** One plug-in instance in a host. The main-thread calls must come from the thread that made the
    host; the audio-thread calls are handed to the host's own audio thread and waited for. */
class ClapHost
{
public:
    ClapHost (const PluginLibrary& library, const char* pluginId = clapPluginId);

    /** Stops processing, deactivates and destroys the instance, as a host closing a project does. */
    ~ClapHost();

    ClapHost (const ClapHost&) = delete;
    ClapHost& operator= (const ClapHost&) = delete;

    /** True when the instance was created and initialised. */
    bool isReady() const noexcept { return plugin != nullptr; }

    const clap_plugin* getPlugin() const noexcept { return plugin; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    //==============================================================================
    // Main thread

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const noexcept { return active; }

    /** One round of the main thread's work for the plug-in: the on_main_thread call it asked for,
        a parameter flush it asked for, its timers that are due and its file descriptors that are
        readable. */
    void pumpMainThread();

    /** Pumps the main thread until `done` holds, for at most `limitSeconds`: a bound only a hang
        reaches. True if it held. */
    bool pumpUntil (const std::function<bool()>& done, double limitSeconds = 30.0);

    /** Pumps until the plug-in has no on_main_thread call or flush pending (bounded as above). */
    bool pumpUntilIdle();

    /** Parameter changes handed to the plug-in outside processing (params.flush). While the
        instance is active the flush runs on the audio thread, as the CLAP headers require. */
    void flushParameters (const std::vector<clap_event_param_value>& events);

    /** The plug-in's state through clap.state. `chunk` limits every read or write the streams
        allow (0: no limit), as hosts that stream through small buffers do. */
    std::vector<uint8_t> saveState (size_t chunk = 0);
    bool loadState (const std::vector<uint8_t>& state, size_t chunk = 0);

    /** The parameters as clap.params lists them, and a value through get_value (NaN on failure). */
    std::vector<clap_param_info> parameterInfos() const;
    double parameterValue (clap_id id) const;
    std::map<clap_id, double> parameterValues() const;

    //==============================================================================
    // Audio thread

    bool startProcessing();
    void stopProcessing();

    /** One process call with `channels` inputs and outputs of `frames` samples. Passing the same
        pointers for both processes in place. `events` must be sorted by time. */
    clap_process_status process (const float* const* inputs, float* const* outputs, uint32_t channels,
                                 uint32_t frames, const std::vector<clap_event_param_value>& events = {});

    /** Runs `job` on the audio thread: `runOnAudioThread` waits for it, `startOnAudioThread`
        returns at once and `waitForAudioThread` waits. The job may call process() and the other
        audio-thread methods directly. */
    void runOnAudioThread (const std::function<void()>& job);
    void startOnAudioThread (std::function<void()> job);
    void waitForAudioThread();

    bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }
    bool isAudioThread() const noexcept { return std::this_thread::get_id() == audioThreadId; }

    //==============================================================================
    /** What the plug-in asked of the host, counted. */
    struct Calls
    {
        std::atomic<int> restartRequests { 0 }, processRequests { 0 }, callbackRequests { 0 };
        std::atomic<int> latencyChanges { 0 }, paramRescans { 0 }, paramClears { 0 }, flushRequests { 0 };
        std::atomic<int> stateMarkedDirty { 0 }, audioPortsRescans { 0 }, audioPortsConfigRescans { 0 };
        std::atomic<int> timerRegistrations { 0 }, timerCalls { 0 }, fdRegistrations { 0 }, fdCalls { 0 };
        std::atomic<int> resizeRequests { 0 }, resizeHintChanges { 0 }, showRequests { 0 }, hideRequests { 0 }, guiClosed { 0 };
        std::atomic<uint32_t> requestedWidth { 0 }, requestedHeight { 0 };
    };
    Calls calls;

    /** The number of timers the plug-in has registered now. */
    size_t registeredTimerCount() const;

    /** The parameter values the plug-in reported through its output events, oldest first. */
    std::vector<ReportedValue> reportedValues() const;

private:
    struct Timer
    {
        clap_id id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };

    static ClapHost& from (const clap_host* host) { return *static_cast<ClapHost*> (host->host_data); }
    static const void* getExtension (const clap_host* host, const char* id);

    enum class Rule { mainThread, notAudioThread, mainThreadWhileActivating };
    void check (Rule rule, const char* callback);
    void audioThreadLoop();
    void flush (const std::vector<clap_event_param_value>& events);
    clap_output_events outputEvents();

    clap_host host {};
    const clap_plugin* plugin = nullptr;
    std::thread::id mainThread;

    bool active = false, activating = false;
    std::atomic<bool> processing { false };
    int64_t steadyTime = 0;

    std::atomic<bool> callbackPending { false }, flushPending { false };

    mutable std::mutex timersLock;
    std::vector<Timer> timers;
    std::vector<int> fds;
    clap_id nextTimerId = 1;

    mutable std::mutex reportedLock;
    std::vector<ReportedValue> reported;

    // The audio thread runs one job at a time, handed over under the lock.
    std::thread audioThread;
    std::thread::id audioThreadId;
    std::mutex jobLock;
    std::condition_variable jobChanged;
    std::function<void()> job;
    bool jobRunning = false, quitting = false;
};

} // namespace ferrowave::testing
