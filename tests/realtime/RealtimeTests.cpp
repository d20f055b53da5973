// Proves that processBlock neither allocates nor locks. This program is linked with
// --wrap for the C allocation and pthread lock functions and replaces the global operator new and
// delete, so every allocation and lock made by the processor (and the framework code inside it)
// passes through the counters below. Only calls made while `counting` is set on the calling
// thread are counted: the audio thread sets it around each processBlock.

#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "tests/ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    // The flag is thread_local, so only the thread that sets it is counted. The test thread turns
    // it on just around processBlock, and calls made by gtest or by any other thread are ignored.
    // The totals are atomic because the wrappers below can run on any thread at the same time.
    thread_local bool counting = false;
    std::atomic<long> allocations { 0 }, locks { 0 };

    // Relaxed ordering is enough because only the totals matter. They are read on this same thread
    // after counting is switched off.
    void countAllocation() noexcept
    {
        if (counting)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    void countLock() noexcept
    {
        if (counting)
            locks.fetch_add (1, std::memory_order_relaxed);
    }
}

// The linker's --wrap option sends each call to malloc, pthread_mutex_lock and the rest to the
// __wrap_ function here. The matching __real_ name reaches the C library's own function, so each
// wrapper counts the call and then passes it on.
extern "C"
{
    void* __real_malloc (size_t);
    void* __real_calloc (size_t, size_t);
    void* __real_realloc (void*, size_t);
    void __real_free (void*);
    int __real_posix_memalign (void**, size_t, size_t);
    void* __real_aligned_alloc (size_t, size_t);
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    void* __wrap_malloc (size_t size) { countAllocation(); return __real_malloc (size); }
    void* __wrap_calloc (size_t count, size_t size) { countAllocation(); return __real_calloc (count, size); }
    void* __wrap_realloc (void* pointer, size_t size) { countAllocation(); return __real_realloc (pointer, size); }
    // Freeing memory inside a block breaks the rule just as allocating does, so free counts too. A
    // null pointer is skipped because free(nullptr) does nothing.
    void __wrap_free (void* pointer) { if (pointer != nullptr) countAllocation(); __real_free (pointer); }
    int __wrap_posix_memalign (void** result, size_t alignment, size_t size) { countAllocation(); return __real_posix_memalign (result, alignment, size); }
    void* __wrap_aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __real_aligned_alloc (alignment, size); }
    // Any attempt to take a lock counts, including a trylock that cannot block. Unlock is not
    // wrapped, so each lock and unlock pair counts once.
    int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex) { countLock(); return __real_pthread_mutex_lock (mutex); }
    int __wrap_pthread_mutex_trylock (pthread_mutex_t* mutex) { countLock(); return __real_pthread_mutex_trylock (mutex); }
    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* lock) { countLock(); return __real_pthread_rwlock_rdlock (lock); }
    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* lock) { countLock(); return __real_pthread_rwlock_wrlock (lock); }
}

// This calls __real_malloc directly, so a C++ new counts once here and not a second time in
// __wrap_malloc. A size of 0 becomes 1 so that new still returns a distinct non-null pointer. A
// failed allocation throws bad_alloc.
void* operator new (size_t size)
{
    countAllocation();
    if (void* pointer = __real_malloc (size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

// The array form forwards to the scalar one, so it is counted exactly once.
void* operator new[] (size_t size) { return operator new (size); }
// The nothrow forms return null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept { countAllocation(); return __real_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { countAllocation(); return __real_malloc (size == 0 ? 1 : size); }

void* operator new (size_t size, std::align_val_t alignment)
{
    countAllocation();
    void* pointer = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*). std::max raises, for
    // example, an alignment of 4 to 8 on a 64-bit target. The call returns 0 on success.
    if (__real_posix_memalign (&pointer, std::max ((size_t) alignment, sizeof (void*)), size == 0 ? 1 : size) == 0)
        return pointer;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t alignment) { return operator new (size, alignment); }
// Every delete form funnels into this one. Each release is counted once and goes to __real_free,
// the pair of __real_malloc and __real_posix_memalign.
void operator delete (void* pointer) noexcept { if (pointer != nullptr) countAllocation(); __real_free (pointer); }
void operator delete[] (void* pointer) noexcept { operator delete (pointer); }
void operator delete (void* pointer, size_t) noexcept { operator delete (pointer); }
void operator delete[] (void* pointer, size_t) noexcept { operator delete (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { operator delete (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { operator delete (pointer); }
void operator delete (void* pointer, size_t, std::align_val_t) noexcept { operator delete (pointer); }
void operator delete[] (void* pointer, size_t, std::align_val_t) noexcept { operator delete (pointer); }

using namespace ferrowave;

namespace
{
    // Holds how many allocations and locks were added during one counted block.
    struct Counts { long allocations, locks; };

    /** Runs processBlock with the counters on for this thread only. */
    Counts countedBlock (juce::AudioProcessor& processor, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
    {
        // Taking the difference of two snapshots gives only the calls made while counting was on
        // for this thread. Calls from earlier tests or from setup are left out.
        const long allocationsBefore = allocations.load(), locksBefore = locks.load();
        counting = true;
        processor.processBlock (block, midi);
        counting = false;
        return { allocations.load() - allocationsBefore, locks.load() - locksBefore };
    }

    void randomiseParameters (juce::AudioProcessor& processor, juce::Random& random)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
    }
}

// This checks that the wrappers are really linked in; otherwise the zero-count tests below would
// pass without proving anything. new std::vector<int>(100) allocates the vector object and its
// buffer, and delete frees both, which gives at least 4 events. The std::mutex and the
// juce::ScopedLock add at least 2 locks.
TEST (Realtime, TheCountersSeeAllocationsAndLocks)
{
    const long allocationsBefore = allocations.load(), locksBefore = locks.load();
    counting = true;
    {
        auto* numbers = new std::vector<int> (100);
        delete numbers;
        std::mutex mutex;
        const std::lock_guard<std::mutex> lock (mutex);
        const juce::CriticalSection section;
        const juce::ScopedLock scoped (section);
    }
    counting = false;
    EXPECT_GE (allocations.load() - allocationsBefore, 4);
    EXPECT_GE (locks.load() - locksBefore, 2);
}

// After preparation no block allocates or locks: the first block, blocks of changing length
// (0 to the maximum), blocks after any parameter change, mono and stereo, after a new preparation.
TEST (Realtime, ProcessBlockNeitherAllocatesNorLocks)
{
    // The same checks run for a stereo processor and then for a mono one, each on a fresh
    // instance.
    for (const int channels : { 2, 1 })
    {
        FerrowaveAudioProcessor processor;
        if (channels == 1)
        {
            ASSERT_TRUE (ferrowave::testing::useMonoLayout (processor));
        }

        // Seeding with the channel count makes each run repeatable.
        juce::Random random (channels);
        juce::MidiBuffer midi;
        const auto noise = ferrowave::testing::makeNoise (channels, 1024, 0.4f, 11);
        long worstAllocations = 0, worstLocks = 0;
        int blocks = 0;

        // The processor is prepared three times with different rates and maximum block sizes. The
        // last preparation drops to 64 after 1024, so processing must stay free of allocation
        // after shrinking as well as after growing.
        for (const auto& [rate, maximum] : { std::pair { 48000.0, 512 }, std::pair { 96000.0, 1024 }, std::pair { 44100.0, 64 } })
        {
            processor.prepareToPlay (rate, maximum);
            juce::AudioBuffer<float> block (channels, maximum);
            for (int i = 0; i < 300; ++i)
            {
                // Blocks 10, 35, 60 and so on change every parameter. Blocks 3, 17, 24, 31 and so
                // on change a single random parameter. Block 10 also matches i % 7 == 3, but the
                // first branch takes it.
                if (i % 25 == 10)
                    randomiseParameters (processor, random);
                else if (i % 7 == 3)
                    processor.getParameters()[random.nextInt (processor.getParameters().size())]->setValueNotifyingHost (random.nextFloat());

                // The first block after preparing is full length. Later lengths come from
                // nextInt(maximum + 1), so they range from 0 to maximum inclusive and empty blocks
                // are covered.
                const int length = i == 0 ? maximum : random.nextInt (maximum + 1);
                // The slice and the noise copy are made outside countedBlock, so whatever they
                // cost is not charged to the processor. The noise holds 1024 samples, which
                // matches the largest maximum, so the copy never reads past its end.
                juce::AudioBuffer<float> slice (block.getArrayOfWritePointers(), channels, 0, length);
                for (int channel = 0; channel < channels; ++channel)
                    slice.copyFrom (channel, 0, noise, channel, 0, length);
                const auto counts = countedBlock (processor, slice, midi);
                // The worst values only feed the printed figure; the EXPECTs fail on each block on
                // its own.
                worstAllocations = std::max (worstAllocations, counts.allocations);
                worstLocks = std::max (worstLocks, counts.locks);
                EXPECT_EQ (counts.allocations, 0) << channels << " channels, block " << i << " of " << length << " at " << rate;
                EXPECT_EQ (counts.locks, 0) << channels << " channels, block " << i << " of " << length << " at " << rate;
                ++blocks;
            }
        }
        std::printf ("[ figure ] %d channel(s): %d blocks, at most %ld allocations and %ld locks in one block\n",
                     channels, blocks, worstAllocations, worstLocks);
    }
}

// A host changes a live instance's channel count (a track goes from stereo to mono and back) and
// its sample rate (the project's) while the editor shows. Every setting stays, the latency follows
// the rate, the output stays finite and no block between the changes allocates or locks.
TEST (Realtime, ChannelCountAndRateChangeWhileTheEditorShows)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::Random random (7);
    randomiseParameters (processor, random);
    // Bypass is switched off after the random settings so that the blocks run the full processing
    // path.
    ferrowave::testing::setParameter (processor, "bypass", 0.0f);
    // These normalised values are the settings that must still hold after every change of layout
    // and rate.
    std::vector<float> settings;
    for (auto* parameter : processor.getParameters())
        settings.push_back (parameter->getValue());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* ours = dynamic_cast<FerrowaveAudioProcessorEditor*> (editor.get());
    ASSERT_NE (ours, nullptr);
    // A window can only be put on the desktop when an X display exists. Without one, the editor is
    // still created, so its timerCallback can run.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    else
    {
        std::printf ("[ note ] no X display: the editor is created but not shown\n");
    }

    struct Step { int channels; double rate; int latency; };
    // The expected latency depends only on the rate. Stereo and mono at 48000 both expect 1078,
    // while 96000 expects 2105 and 44100 expects 993.
    const Step steps[] { { 2, 48000.0, 1078 }, { 1, 48000.0, 1078 }, { 2, 48000.0, 1078 },
                         { 2, 96000.0, 2105 }, { 2, 44100.0, 993 } };
    juce::MidiBuffer midi;
    for (const auto& step : steps)
    {
        const juce::String what = juce::String (step.channels) + " channel(s) at " + juce::String (step.rate);
        // Resources are released, the layout is changed, and then the processor is prepared again.
        // This is the order a host uses, and the layout change is only asserted between the
        // release and the prepare.
        processor.releaseResources();
        ASSERT_TRUE (ferrowave::testing::useLayout (processor, juce::AudioChannelSet::canonicalChannelSet (step.channels))) << what;
        processor.prepareToPlay (step.rate, 512);
        EXPECT_EQ (processor.getTotalNumInputChannels(), step.channels) << what;
        EXPECT_EQ (processor.getLatencySamples(), step.latency) << what;

        const auto noise = ferrowave::testing::makeNoise (step.channels, 512, 0.4f, 3);
        juce::AudioBuffer<float> block (step.channels, 512);
        bool finite = true;
        for (int i = 0; i < 100; ++i)
        {
            // The block is refilled from the noise before each counted call, outside the count.
            block.makeCopyOf (noise, true);
            const auto counts = countedBlock (processor, block, midi);
            EXPECT_EQ (counts.allocations, 0) << what << ", block " << i;
            EXPECT_EQ (counts.locks, 0) << what << ", block " << i;
            for (int channel = 0; channel < step.channels; ++channel)
                for (int n = 0; n < 512; ++n)
                    finite = finite && std::isfinite (block.getSample (channel, n));
            // On blocks 9, 19, 29 and so on, the editor's timer is run on this thread between
            // blocks. This exercises reading what the blocks publish while processing carries on.
            if (i % 10 == 9)
                ours->timerCallback(); // the editor reads what the blocks publish
        }
        EXPECT_TRUE (finite) << what;

        std::vector<float> now;
        for (auto* parameter : processor.getParameters())
            now.push_back (parameter->getValue());
        // Exact equality: no setting may drift through a change of layout or rate.
        EXPECT_EQ (now, settings) << what;
    }
}
