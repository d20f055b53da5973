#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ferrowave
{

/** A change of a band's compression or saturation amount whose running-state rescaling the audio
    thread still has to apply. Only the new value travels: the audio thread knows what it last
    rescaled to, so each entry continues the chain of the one before it, whichever threads wrote
    them. */
struct RescaleRequest
{
    enum class Kind : std::uint8_t { compAmount, satThreshold };
    Kind kind = Kind::compAmount;
    std::uint8_t band = 0;
    float newValueDb = 0.0f;
};

/** Bounded lock-free queue with any number of writers and one reader (D. Vyukov's bounded
    queue). parameterChanged may run on the message thread and on several host threads at once,
    and on the audio thread itself; none of them ever blocks or allocates here. */
template <typename Item, std::size_t Capacity>
class MultiWriterQueue
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    MultiWriterQueue()
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store (i, std::memory_order_relaxed);
    }

    /** Returns false, dropping the item, when the queue is full. */
    bool push (const Item& item) noexcept
    {
        auto position = writePosition.load (std::memory_order_relaxed);
        for (;;)
        {
            auto& cell = cells[position & (Capacity - 1)];
            const auto sequence = cell.sequence.load (std::memory_order_acquire);
            const auto difference = (std::intptr_t) sequence - (std::intptr_t) position;
            if (difference == 0)
            {
                if (writePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false;
            }
            else
            {
                position = writePosition.load (std::memory_order_relaxed);
            }
        }
    }

    /** Single reader. Returns false when nothing (completely written) is waiting. */
    bool pop (Item& item) noexcept
    {
        auto& cell = cells[readPosition & (Capacity - 1)];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);
        if ((std::intptr_t) sequence - (std::intptr_t) (readPosition + 1) < 0)
            return false;
        item = cell.item;
        cell.sequence.store (readPosition + Capacity, std::memory_order_release);
        ++readPosition;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        Item item {};
    };

    std::array<Cell, Capacity> cells;
    alignas (64) std::atomic<std::size_t> writePosition { 0 };
    alignas (64) std::size_t readPosition = 0;
};

} // namespace ferrowave
