/*
 * Hosts one plug-in instance for tests the way a real CLAP host would, and records every host
 * callback the plug-in makes on the wrong thread or at the wrong time. PluginLibrary loads the
 * shared library and initialises its entry. A ClapHost then creates an instance from that
 * library's factory. The ClapHost treats the thread that built it as the main thread and starts an
 * audio thread of its own. Audio-thread calls are handed to that thread as one job at a time and
 * waited for. Rule breaks from all hosts go to one locked list that takeRuleBreaks() empties.
 */
#include "tests/clap/ClapHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#ifdef _WIN32
 #ifndef WIN32_LEAN_AND_MEAN
  #define WIN32_LEAN_AND_MEAN
 #endif
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
#endif

namespace ferrowave::testing
{

namespace
{
    // Shared by every host and every thread of the program, so it is only touched under
    // ruleBreaksLock.
    std::mutex ruleBreaksLock;
    std::vector<std::string> ruleBreaks;

    // Callable from any thread, including the plug-in's own threads, because it takes the lock.
    void recordRuleBreak (std::string what)
    {
        const std::lock_guard<std::mutex> lock (ruleBreaksLock);
        ruleBreaks.push_back (std::move (what));
    }

    /** A stream over a byte vector that moves at most `chunk` bytes per call (0: no limit). */
    struct StreamContext
    {
        // Exactly one of written and read is set, depending on whether the stream saves or loads.
        std::vector<uint8_t>* written = nullptr;
        const std::vector<uint8_t>* read = nullptr;
        size_t position = 0;
        size_t chunk = 0;

        // Caps one transfer at chunk bytes, where a chunk of 0 means no cap. For example, with
        // chunk 4 a request for 10 bytes is allowed 4.
        size_t allowed (uint64_t requested) const noexcept
        {
            return chunk == 0 ? (size_t) requested : std::min ((size_t) requested, chunk);
        }
    };

    /** The host's events for one call, read from a list sorted by time. */
    clap_input_events inputEvents (const std::vector<clap_event_param_value>& events)
    {
        using List = std::vector<clap_event_param_value>;
        // The list only points at events, so the vector must outlive every use of the returned
        // struct. The const_cast only fills the void* ctx, and the lambdas read the vector as
        // const.
        return {
            const_cast<List*> (&events),
            [] (const clap_input_events* list) { return (uint32_t) static_cast<const List*> (list->ctx)->size(); },
            [] (const clap_input_events* list, uint32_t index) { return &(*static_cast<const List*> (list->ctx))[index].header; }
        };
    }
}

// Swapping in an empty vector under the lock returns the list and clears it in one step, so a rule
// break recorded concurrently goes to either this call or the next one, never lost.
std::vector<std::string> takeRuleBreaks()
{
    const std::lock_guard<std::mutex> lock (ruleBreaksLock);
    return std::exchange (ruleBreaks, {});
}

// Builds a core-space CLAP_EVENT_PARAM_VALUE with no flags at sample offset time.
clap_event_param_value valueEvent (const clap_param_info& parameter, double value, uint32_t time)
{
    clap_event_param_value event {};
    // The header's size lets the plug-in check which event struct it reads.
    event.header = { sizeof (clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = parameter.id;
    // The cookie is copied from the parameter's info so the plug-in can find the parameter without
    // looking up its id.
    event.cookie = parameter.cookie;
    // The -1 values mark note_id, port, channel and key as wildcards, so the change applies to the
    // whole parameter rather than one note.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    return event;
}

std::string clapPath()
{
    // FERROWAVE_CLAP is used only when it is set and non-empty; otherwise the build-time
    // FERROWAVE_CLAP_PATH is used.
    const char* installed = std::getenv ("FERROWAVE_CLAP");
    const std::string path = installed != nullptr && *installed != 0 ? installed : FERROWAVE_CLAP_PATH;
    // Named once, so a run against an installed copy shows which file it tested.
    static const bool named = (std::printf ("[ clap ] testing %s\n", path.c_str()), true);
    (void) named;
    // The path is recomputed on each call, but the static initialiser prints only the first path,
    // even if the variable changes later.
    return path;
}

//==============================================================================
PluginLibrary::PluginLibrary (const std::string& path)
{
    // Stays null if the platform lookup finds no clap_entry, which the checks below report.
    void* symbol = nullptr;
   #ifdef _WIN32
    // Called with length -1, MultiByteToWideChar counts the terminating null, so the first call
    // sizes the buffer and the second fills it.
    std::wstring widePath ((size_t) MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar (CP_UTF8, 0, path.c_str(), -1, widePath.data(), (int) widePath.size());
    // On failure nothing else is set, so isLoaded() stays false and the destructor has no handle
    // to free.
    handle = (void*) LoadLibraryW (widePath.c_str());
    if (handle == nullptr)
    {
        error = "LoadLibrary failed for " + path + " (error " + std::to_string (GetLastError()) + ")";
        return;
    }
    symbol = (void*) GetProcAddress ((HMODULE) handle, "clap_entry");
   #else
    // RTLD_NOW resolves every symbol at load, so unresolved symbols fail here instead of in
    // mid-test. RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = std::string ("dlopen failed: ") + dlerror();
        return;
    }
    symbol = dlsym (handle, "clap_entry");
   #endif

    // The checks run in order: the export, then its CLAP version, then init(). entry is set only
    // when all three pass, and the handle is kept either way so the destructor unloads it.
    const auto* candidate = static_cast<const clap_plugin_entry*> (symbol);
    if (candidate == nullptr)
        error = path + " exports no clap_entry";
    else if (! clap_version_is_compatible (candidate->clap_version))
        error = path + " was built for an incompatible CLAP version";
    else if (! candidate->init (path.c_str()))
        error = "clap_entry.init failed for " + path;
    else
        entry = candidate;
}

// deinit() pairs only with a successful init(), and it must run before the library's code is
// unmapped.
PluginLibrary::~PluginLibrary()
{
    if (entry != nullptr)
        entry->deinit();
    if (handle == nullptr)
        return;
   #ifdef _WIN32
    FreeLibrary ((HMODULE) handle);
   #else
    dlclose (handle);
   #endif
}

// Returns nullptr whenever the library did not load.
const clap_plugin_factory* PluginLibrary::getFactory() const noexcept
{
    return entry != nullptr ? static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID))
                            : nullptr;
}

//==============================================================================
ClapHost::ClapHost (const PluginLibrary& library, const char* pluginId)
    : mainThread (std::this_thread::get_id())
{
    // host_data points back at this object so that the static callbacks can find their host
    // through from().
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Ferrowave test host";
    host.vendor = "Ferrowave";
    host.url = "https://ferrowave.audio";
    host.version = "1.0.0";
    host.get_extension = getExtension;
    // The three requests are [thread-safe]: they only note that the host has work to do.
    host.request_restart = [] (const clap_host* h) { ++from (h).calls.restartRequests; };
    host.request_process = [] (const clap_host* h) { ++from (h).calls.processRequests; };
    host.request_callback = [] (const clap_host* h)
    {
        auto& self = from (h);
        ++self.calls.callbackRequests;
        self.callbackPending = true;
    };

    // The audio thread starts before the instance exists, so the destructor can always join it
    // even when creation fails.
    audioThread = std::thread ([this] { audioThreadLoop(); });
    audioThreadId = audioThread.get_id();

    // Each early return leaves plugin null, so isReady() is false; the audio thread still runs and
    // is joined.
    const auto* factory = library.getFactory();
    if (factory == nullptr)
        return;
    const auto* created = factory->create_plugin (factory, &host, pluginId);
    if (created == nullptr)
        return;
    // An instance whose init() fails is destroyed at once and never stored.
    if (created->init (created))
        plugin = created;
    else
        created->destroy (created);
}

// Teardown runs in the order a closing host uses: stop processing, which runs on the audio thread,
// then deactivate, then destroy. Only after that does the audio thread quit, since stopProcessing
// needs it.
ClapHost::~ClapHost()
{
    if (plugin != nullptr)
    {
        if (processing)
            stopProcessing();
        if (active)
            deactivate();
        plugin->destroy (plugin);
    }

    {
        // quitting is set under jobLock so the audio thread cannot miss the wake-up between
        // checking its condition and waiting.
        const std::lock_guard<std::mutex> lock (jobLock);
        quitting = true;
    }
    jobChanged.notify_all();
    audioThread.join();
}

//==============================================================================
const void* ClapHost::getExtension (const clap_host*, const char* id)
{
    // These extension structs are static and shared by all hosts, and each callback finds its own
    // host through from(h).
    static const clap_host_log hostLog {
        [] (const clap_host*, clap_log_severity severity, const char* message)
        {
            // Only the two misbehaving severities become rule breaks, and so fail the test in
            // TearDown. Every other severity is just printed to stderr.
            if (severity == CLAP_LOG_HOST_MISBEHAVING || severity == CLAP_LOG_PLUGIN_MISBEHAVING)
                recordRuleBreak (std::string (severity == CLAP_LOG_HOST_MISBEHAVING ? "the plug-in says the host misbehaved: "
                                                                                     : "the plug-in says it misbehaved: ")
                                 + message);
            else
                std::fprintf (stderr, "[ clap log %d ] %s\n", (int) severity, message);
        }
    };
    // These answer the plug-in's questions directly and record nothing.
    static const clap_host_thread_check threadCheck {
        [] (const clap_host* h) { return from (h).isMainThread(); },
        [] (const clap_host* h) { return from (h).isAudioThread(); }
    };
    // Allowed only on the main thread during activate(), which check() enforces through the
    // activating flag.
    static const clap_host_latency hostLatency {
        [] (const clap_host* h)
        {
            auto& self = from (h);
            self.check (Rule::mainThreadWhileActivating, "latency.changed");
            ++self.calls.latencyChanges;
        }
    };
    // request_flush may come from any thread except the audio thread. It only marks a flush
    // pending, for pumpMainThread or the next process call to deliver.
    static const clap_host_params hostParams {
        [] (const clap_host* h, clap_param_rescan_flags) { from (h).check (Rule::mainThread, "params.rescan"); ++from (h).calls.paramRescans; },
        [] (const clap_host* h, clap_id, clap_param_clear_flags) { from (h).check (Rule::mainThread, "params.clear"); ++from (h).calls.paramClears; },
        [] (const clap_host* h)
        {
            auto& self = from (h);
            self.check (Rule::notAudioThread, "params.request_flush");
            ++self.calls.flushRequests;
            self.flushPending = true;
        }
    };
    // The plug-in may mark its state dirty only on the main thread.
    static const clap_host_state hostState {
        [] (const clap_host* h) { from (h).check (Rule::mainThread, "state.mark_dirty"); ++from (h).calls.stateMarkedDirty; }
    };
    // Every rescan flag is reported as supported.
    static const clap_host_audio_ports audioPorts {
        [] (const clap_host*, uint32_t) { return true; },
        [] (const clap_host* h, uint32_t) { from (h).check (Rule::mainThread, "audio_ports.rescan"); ++from (h).calls.audioPortsRescans; }
    };
    static const clap_host_audio_ports_config audioPortsConfig {
        [] (const clap_host* h) { from (h).check (Rule::mainThread, "audio_ports_config.rescan"); ++from (h).calls.audioPortsConfigRescans; }
    };
    // Timer ids count up from 1. The period is clamped to at least 1 ms, and the first call falls
    // due one period after registration.
    static const clap_host_timer_support timerSupport {
        [] (const clap_host* h, uint32_t periodMs, clap_id* timerId)
        {
            auto& self = from (h);
            self.check (Rule::mainThread, "timer_support.register_timer");
            ++self.calls.timerRegistrations;
            const std::lock_guard<std::mutex> lock (self.timersLock);
            *timerId = self.nextTimerId++;
            const std::chrono::milliseconds period (std::max<uint32_t> (periodMs, 1));
            self.timers.push_back ({ *timerId, period, std::chrono::steady_clock::now() + period });
            return true;
        },
        [] (const clap_host* h, clap_id timerId)
        {
            // An id that was never registered, or was already removed, returns false.
            auto& self = from (h);
            self.check (Rule::mainThread, "timer_support.unregister_timer");
            const std::lock_guard<std::mutex> lock (self.timersLock);
            const auto found = std::find_if (self.timers.begin(), self.timers.end(), [timerId] (const Timer& t) { return t.id == timerId; });
            if (found == self.timers.end())
                return false;
            self.timers.erase (found);
            return true;
        }
    };
    // The descriptors share timersLock with the timers. The flags are ignored: pumpMainThread
    // polls every descriptor for readability only.
    static const clap_host_posix_fd_support fdSupport {
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t)
        {
            auto& self = from (h);
            self.check (Rule::mainThread, "posix_fd_support.register_fd");
            ++self.calls.fdRegistrations;
            const std::lock_guard<std::mutex> lock (self.timersLock);
            self.fds.push_back (fd);
            return true;
        },
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t)
        {
            // modify_fd changes nothing and only reports whether the descriptor is registered.
            auto& self = from (h);
            self.check (Rule::mainThread, "posix_fd_support.modify_fd");
            const std::lock_guard<std::mutex> lock (self.timersLock);
            return std::find (self.fds.begin(), self.fds.end(), fd) != self.fds.end();
        },
        [] (const clap_host* h, int fd)
        {
            auto& self = from (h);
            self.check (Rule::mainThread, "posix_fd_support.unregister_fd");
            const std::lock_guard<std::mutex> lock (self.timersLock);
            const auto found = std::find (self.fds.begin(), self.fds.end(), fd);
            if (found == self.fds.end())
                return false;
            self.fds.erase (found);
            return true;
        }
    };
    // Every gui callback is [thread-safe]: the host only notes them.
    static const clap_host_gui hostGui {
        [] (const clap_host* h) { ++from (h).calls.resizeHintChanges; },
        [] (const clap_host* h, uint32_t width, uint32_t height)
        {
            // Only the latest requested size is kept; resizeRequests counts how many requests
            // came.
            auto& self = from (h);
            self.calls.requestedWidth = width;
            self.calls.requestedHeight = height;
            ++self.calls.resizeRequests;
            return true;
        },
        [] (const clap_host* h) { ++from (h).calls.showRequests; return true; },
        [] (const clap_host* h) { ++from (h).calls.hideRequests; return true; },
        [] (const clap_host* h, bool) { ++from (h).calls.guiClosed; }
    };

    // Ids are matched by linear string comparison, and any id not in the table gets nullptr.
    struct Offered { const char* id; const void* extension; };
    const Offered offered[] = {
        { CLAP_EXT_LOG, &hostLog }, { CLAP_EXT_THREAD_CHECK, &threadCheck }, { CLAP_EXT_LATENCY, &hostLatency },
        { CLAP_EXT_PARAMS, &hostParams }, { CLAP_EXT_STATE, &hostState }, { CLAP_EXT_AUDIO_PORTS, &audioPorts },
        { CLAP_EXT_AUDIO_PORTS_CONFIG, &audioPortsConfig }, { CLAP_EXT_TIMER_SUPPORT, &timerSupport },
        { CLAP_EXT_POSIX_FD_SUPPORT, &fdSupport }, { CLAP_EXT_GUI, &hostGui },
    };
    for (const auto& o : offered)
        if (std::strcmp (id, o.id) == 0)
            return o.extension;
    return nullptr;
}

// Computes a verdict for one host callback against its rule. mainThread and
// mainThreadWhileActivating pass on the main thread, and notAudioThread passes anywhere except the
// audio thread. For example, latency.changed on the main thread while activating is false records
// "outside activate()", and on the audio thread it records "on the audio thread".
void ClapHost::check (Rule rule, const char* callback)
{
    // The thread's name is worked out before the verdict so that the message can name it.
    const char* thread = isMainThread() ? "the main thread" : isAudioThread() ? "the audio thread" : "another thread";
    if (rule == Rule::notAudioThread ? ! isAudioThread() : isMainThread())
    {
        if (rule != Rule::mainThreadWhileActivating || activating)
            return;
        recordRuleBreak (std::string ("the plug-in called host ") + callback + " outside activate()");
        return;
    }
    recordRuleBreak (std::string ("the plug-in called host ") + callback + " on " + thread);
}

//==============================================================================
bool ClapHost::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // A rule break in the test's own calls is recorded too, so a misused host fails the test.
    if (! isMainThread())
        recordRuleBreak ("the test host called activate() off the main thread");
    // activating brackets the plug-in's activate() so that latency.changed made inside it passes
    // check().
    activating = true;
    active = plugin->activate (plugin, sampleRate, minFrames, maxFrames);
    activating = false;
    return active;
}

void ClapHost::deactivate()
{
    if (! isMainThread())
        recordRuleBreak ("the test host called deactivate() off the main thread");
    plugin->deactivate (plugin);
    active = false;
}

void ClapHost::pumpMainThread()
{
    // exchange(false) takes a request atomically, so a request_callback arriving during
    // on_main_thread sets the flag again and is served next round.
    if (callbackPending.exchange (false))
        plugin->on_main_thread (plugin);

    // While processing, the next process call delivers what the plug-in wants to flush.
    if (! processing && flushPending.exchange (false))
        flush ({});

    // Due timers and watched descriptors are copied out under the lock, and the plug-in is called
    // after it is released. on_timer may register or unregister timers, and the lock is not
    // recursive.
    std::vector<clap_id> due;
    std::vector<int> watched;
    {
        const std::lock_guard<std::mutex> lock (timersLock);
        const auto now = std::chrono::steady_clock::now();
        for (auto& timer : timers)
            if (timer.due <= now)
            {
                due.push_back (timer.id);
                // The next due time is measured from now rather than from the old due time, so a
                // late pump fires each timer once instead of catching up.
                timer.due = now + timer.period;
            }
        watched = fds;
    }

    if (! due.empty())
        if (const auto* timerSupport = extension<clap_plugin_timer_support> (CLAP_EXT_TIMER_SUPPORT))
            for (const auto id : due)
            {
                ++calls.timerCalls;
                timerSupport->on_timer (plugin, id);
            }

   #ifdef _WIN32
    // On Windows the plug-in's windows and timers live on this thread's message queue, as in a
    // host's main thread.
    MSG message;
    // Drains every queued message without waiting, so one pump never blocks.
    while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage (&message);
        DispatchMessageW (&message);
    }
   #else
    if (! watched.empty())
        if (const auto* fdSupport = extension<clap_plugin_posix_fd_support> (CLAP_EXT_POSIX_FD_SUPPORT))
            for (const int fd : watched)
            {
                // A zero timeout makes poll only check readiness, never wait.
                pollfd request { fd, POLLIN, 0 };
                if (poll (&request, 1, 0) > 0 && (request.revents & POLLIN) != 0)
                {
                    ++calls.fdCalls;
                    fdSupport->on_fd (plugin, fd, CLAP_POSIX_FD_READ);
                }
            }
   #endif
}

bool ClapHost::pumpUntil (const std::function<bool()>& done, double limitSeconds)
{
    // done() is evaluated after each pump, so it is tested at least once even when the limit has
    // already passed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double> (limitSeconds);
    for (;;)
    {
        pumpMainThread();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // The 1 ms sleep spaces out pumps without busy-spinning.
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool ClapHost::pumpUntilIdle()
{
    // While processing, a pending flush does not block idleness, because pumpMainThread leaves
    // that flush to the next process call.
    return pumpUntil ([this] { return ! callbackPending && (processing || ! flushPending); });
}

void ClapHost::flushParameters (const std::vector<clap_event_param_value>& events)
{
    // Clearing the flag first means this flush also answers any flush the plug-in asked for.
    flushPending = false;
    flush (events);
}

clap_output_events ClapHost::outputEvents()
{
    // The plug-in reports the values that changed on its side (state loads, its editor).
    return {
        this,
        [] (const clap_output_events* list, const clap_event_header* event)
        {
            // Only core parameter-value events are kept. Other events are still accepted with true
            // and dropped.
            if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
            {
                auto& self = *static_cast<ClapHost*> (list->ctx);
                const auto* value = reinterpret_cast<const clap_event_param_value*> (event);
                // The lock is needed because this runs on the audio thread during process or an
                // active flush, while reportedValues() reads on the main thread.
                const std::lock_guard<std::mutex> lock (self.reportedLock);
                self.reported.push_back ({ value->param_id, value->value });
            }
            return true;
        }
    };
}

void ClapHost::flush (const std::vector<clap_event_param_value>& events)
{
    // Without a params extension the events are silently dropped.
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    if (params == nullptr)
        return;

    // in and out are locals captured by reference, which is valid only because runOnAudioThread
    // waits for the job to finish.
    const auto in = inputEvents (events);
    const auto out = outputEvents();

    // params.flush is [active ? audio-thread : main-thread].
    if (active)
        runOnAudioThread ([&] { params->flush (plugin, &in, &out); });
    else
        params->flush (plugin, &in, &out);
}

// Returns an empty vector both when saving fails and when the plug-in has no state extension, so
// an empty result does not tell the two apart.
std::vector<uint8_t> ClapHost::saveState (size_t chunk)
{
    std::vector<uint8_t> saved;
    StreamContext context;
    context.written = &saved;
    context.chunk = chunk;
    const clap_ostream stream {
        &context,
        [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& c = *static_cast<StreamContext*> (s->ctx);
            // A write may accept fewer bytes than offered, and the returned count tells the
            // plug-in to write the rest again.
            const auto n = c.allowed (size);
            const auto* bytes = static_cast<const uint8_t*> (buffer);
            c.written->insert (c.written->end(), bytes, bytes + n);
            return (int64_t) n;
        }
    };
    const auto* state = extension<clap_plugin_state> (CLAP_EXT_STATE);
    if (state == nullptr || ! state->save (plugin, &stream))
        return {};
    return saved;
}

bool ClapHost::loadState (const std::vector<uint8_t>& saved, size_t chunk)
{
    StreamContext context;
    context.read = &saved;
    context.chunk = chunk;
    const clap_istream stream {
        &context,
        [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& c = *static_cast<StreamContext*> (s->ctx);
            // Reads never go past the saved bytes, and 0 marks the end of the stream. For example,
            // 10 bytes with chunk 4 come back as reads of 4, 4, 2, then 0.
            const auto n = std::min (c.allowed (size), c.read->size() - c.position);
            std::memcpy (buffer, c.read->data() + c.position, n);
            c.position += n;
            return (int64_t) n;
        }
    };
    const auto* state = extension<clap_plugin_state> (CLAP_EXT_STATE);
    return state != nullptr && state->load (plugin, &stream);
}

// count() is asked again on every iteration. Entries whose get_info fails are skipped, so
// positions in the result can differ from the plug-in's indices.
std::vector<clap_param_info> ClapHost::parameterInfos() const
{
    std::vector<clap_param_info> infos;
    if (const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS))
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info info {};
            if (params->get_info (plugin, i, &info))
                infos.push_back (info);
        }
    return infos;
}

double ClapHost::parameterValue (clap_id id) const
{
    // value is also NaN-initialised, but the explicit return makes failure independent of anything
    // get_value wrote.
    double value = std::numeric_limits<double>::quiet_NaN();
    const auto* params = extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    if (params == nullptr || ! params->get_value (plugin, id, &value))
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}

std::map<clap_id, double> ClapHost::parameterValues() const
{
    std::map<clap_id, double> values;
    for (const auto& info : parameterInfos())
        values[info.id] = parameterValue (info.id);
    return values;
}

size_t ClapHost::registeredTimerCount() const
{
    const std::lock_guard<std::mutex> lock (timersLock);
    return timers.size();
}

std::vector<ReportedValue> ClapHost::reportedValues() const
{
    const std::lock_guard<std::mutex> lock (reportedLock);
    return reported;
}

//==============================================================================
bool ClapHost::startProcessing()
{
    // Called off the audio thread, the method runs itself again as a job there, where this check
    // passes, and waits for the result.
    if (! isAudioThread())
    {
        bool started = false;
        runOnAudioThread ([&] { started = startProcessing(); });
        return started;
    }
    // processing is atomic because the main thread reads it in pumpMainThread and the destructor.
    processing = plugin->start_processing (plugin);
    return processing;
}

void ClapHost::stopProcessing()
{
    if (! isAudioThread())
    {
        runOnAudioThread ([this] { stopProcessing(); });
        return;
    }
    plugin->stop_processing (plugin);
    processing = false;
}

// Runs one block on the audio thread; from any other thread it is forwarded there and waited for.
clap_process_status ClapHost::process (const float* const* inputs, float* const* outputs, uint32_t channels,
                                       uint32_t frames, const std::vector<clap_event_param_value>& events)
{
    if (! isAudioThread())
    {
        // Keeps CLAP_PROCESS_ERROR only if the job never assigns a status.
        clap_process_status status = CLAP_PROCESS_ERROR;
        runOnAudioThread ([&] { status = process (inputs, outputs, channels, frames, events); });
        return status;
    }

    // There is one input port and one output port, each with channels 32-bit channels, no constant
    // channels and no latency.
    clap_audio_buffer input { const_cast<float**> (inputs), nullptr, channels, 0, 0 };
    clap_audio_buffer output { const_cast<float**> (outputs), nullptr, channels, 0, 0 };
    const auto in = inputEvents (events);
    const auto out = outputEvents();

    clap_process call {};
    call.steady_time = steadyTime;
    call.frames_count = frames;
    // No transport is given, so the plug-in sees no tempo or position.
    call.transport = nullptr;
    call.audio_inputs = &input;
    call.audio_outputs = &output;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    call.in_events = &in;
    call.out_events = &out;
    const auto status = plugin->process (plugin, &call);
    // steadyTime counts every frame passed to process, including blocks that fail. After two
    // blocks of 512 frames, the next call gets steady_time 1024.
    steadyTime += frames;
    return status;
}

// Must be called from outside the audio thread, because a job that called it would wait for its
// own end.
void ClapHost::runOnAudioThread (const std::function<void()>& work)
{
    startOnAudioThread (work);
    waitForAudioThread();
}

void ClapHost::startOnAudioThread (std::function<void()> work)
{
    // Waiting first keeps at most one job queued or running at a time.
    waitForAudioThread();
    {
        const std::lock_guard<std::mutex> lock (jobLock);
        job = std::move (work);
    }
    jobChanged.notify_all();
}

void ClapHost::waitForAudioThread()
{
    std::unique_lock<std::mutex> lock (jobLock);
    // Returns only when no job is queued and none is running. jobRunning covers the gap after the
    // loop has taken the job out of job.
    jobChanged.wait (lock, [this] { return ! job && ! jobRunning; });
}

void ClapHost::audioThreadLoop()
{
    // The lock is held at all times except while work runs, so the main thread can queue or wait
    // only between jobs.
    std::unique_lock<std::mutex> lock (jobLock);
    for (;;)
    {
        jobChanged.wait (lock, [this] { return quitting || job; });
        // quitting takes priority over a queued job, which is then never run.
        if (quitting)
            return;
        // Moving the job out and clearing it lets a new job be queued as soon as the lock is
        // released.
        auto work = std::move (job);
        job = nullptr;
        jobRunning = true;
        lock.unlock();
        work();
        lock.lock();
        jobRunning = false;
        // This wakes any waitForAudioThread caller, whose condition can now hold.
        jobChanged.notify_all();
    }
}

} // namespace ferrowave::testing
