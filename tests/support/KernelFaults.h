#pragma once
// Faults put into the kernel floor's table (platform/Kernel.h) for as long
// as this lives: every call the program makes is counted by its kind, and
// the Nth call of one kind can fail with an errno, be interrupted (EINTR),
// write or read short, or stop the process (SIGSTOP) just before it is made.
// The table's earlier slots are put back at the end.

#include "platform/Kernel.h"

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

enum class Call {
#define KARTOLIN_FAULTS_KIND(name, result, parameters) name,
    KARTOLIN_KERNEL_CALLS(KARTOLIN_FAULTS_KIND)
#undef KARTOLIN_FAULTS_KIND
    Count
};

inline constexpr const char* kCallNames[] = {
#define KARTOLIN_FAULTS_NAME(name, result, parameters) #name,
    KARTOLIN_KERNEL_CALLS(KARTOLIN_FAULTS_NAME)
#undef KARTOLIN_FAULTS_NAME
};

inline const char* NameOf(Call kind)
{
    return kCallNames[static_cast<std::size_t>(kind)];
}

// The kind of the given name, or Call::Count.
inline Call CallNamed(const std::string& name)
{
    for (std::size_t i = 0; i < static_cast<std::size_t>(Call::Count); ++i)
        if (name == kCallNames[i])
            return static_cast<Call>(i);
    return Call::Count;
}

// The table's slot of each kind.
template <Call K>
struct KernelSlot;
#define KARTOLIN_FAULTS_SLOT(name, result, parameters)        \
    template <>                                              \
    struct KernelSlot<Call::name> {                          \
        static constexpr auto member = &kernel::Calls::name; \
    };
KARTOLIN_KERNEL_CALLS(KARTOLIN_FAULTS_SLOT)
#undef KARTOLIN_FAULTS_SLOT

enum class FaultAct { None, Fail, Interrupt, Short, Stop };

struct FaultPlan {
    Call kind = Call::Count;
    int nth = 0;
    FaultAct act = FaultAct::None;
    int error = 0;
};

class KernelFaults {
public:
    using Act = FaultAct;

    KernelFaults() : previous(kernel::table)
    {
        saved = &previous;
        counts = {};
        plan = {};
#define KARTOLIN_FAULTS_INSTALL(name, result, parameters) kernel::table.name = &Hook<Call::name>::Run;
        KARTOLIN_KERNEL_CALLS(KARTOLIN_FAULTS_INSTALL)
#undef KARTOLIN_FAULTS_INSTALL
    }
    ~KernelFaults() { kernel::table = previous; saved = nullptr; }
    KernelFaults(const KernelFaults&) = delete;
    KernelFaults& operator=(const KernelFaults&) = delete;

    // At the `nth` call of `kind` (from 1, counted from now), `act`; a
    // failure sets `error`.
    void At(Call kind, int nth, Act act, int error = 0)
    {
        counts = {};
        plan = FaultPlan{kind, nth, act, error};
    }

    int Count(Call kind) const { return counts[static_cast<std::size_t>(kind)]; }
    // The kinds called since the last At (or since this began).
    std::vector<Call> Called() const
    {
        std::vector<Call> kinds;
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0)
                kinds.push_back(static_cast<Call>(i));
        return kinds;
    }
    // The planned act happened.
    bool Hit() const { return plan.kind != Call::Count && Count(plan.kind) >= plan.nth; }

private:
    static Act Next(Call kind)
    {
        const int n = ++counts[static_cast<std::size_t>(kind)];
        return kind == plan.kind && n == plan.nth ? plan.act : Act::None;
    }

    template <class R>
    static R Failed()
    {
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return R(-1);
    }

    template <Call K, class F = std::remove_reference_t<decltype(kernel::table.*KernelSlot<K>::member)>>
    struct Hook;
    template <Call K, class R, class... A>
    struct Hook<K, R (*)(A...)> {
        static R Run(A... a)
        {
            auto arguments = std::make_tuple(a...);
            const Act act = Next(K);
            if (act == Act::Fail || act == Act::Interrupt) {
                // Linux releases a descriptor whatever its close reports.
                if constexpr (K == Call::close || K == Call::closedir)
                    std::apply(saved->*KernelSlot<K>::member, arguments);
                errno = act == Act::Fail ? plan.error : EINTR;
                return Failed<R>();
            }
            switch (act) {
            case Act::None:
            case Act::Fail:
            case Act::Interrupt:
                break;
            case Act::Short:
                if constexpr (K == Call::read || K == Call::write || K == Call::pread || K == Call::pwrite) {
                    auto& size = std::get<2>(arguments);
                    if (size > 1)
                        size /= 2;
                }
                break;
            case Act::Stop:
                ::raise(SIGSTOP);
                break;
            }
            return std::apply(saved->*KernelSlot<K>::member, arguments);
        }
    };

    kernel::Calls previous;
    static inline kernel::Calls* saved = nullptr;
    static inline std::array<int, static_cast<std::size_t>(Call::Count)> counts{};
    static inline FaultPlan plan{};
};

