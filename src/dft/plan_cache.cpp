/*
 * Looks up a transform by length and instruction set in a list ordered by last use and makes it
 * when absent, with one list and one mutex per precision, the mutex held for searches and
 * insertions but not while a plan is made.
 */
#include "dft/plan_cache.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace sorvel::dft {

namespace {

template <class T>
class PlanCache {
public:
    std::shared_ptr<const ComplexDft<T>> get(int n, InstructionSet set)
    {
        if (auto found = find(n, set))
            return found;
        // Made outside the lock: a plan of a large prime takes a while.
        auto made = std::make_shared<const ComplexDft<T>>(n, set);
        // Another thread may have added the same plan while this one was made, so the search is
        // repeated; its plan then wins and this one is dropped, which keeps duplicates out.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (auto found = findLocked(n, set))
            return found;
        // The front is the least recently used plan; callers still holding it keep it alive
        // through their own pointers.
        if (plans_.size() == static_cast<std::size_t>(kCachedPlans))
            plans_.erase(plans_.begin());
        plans_.push_back(made);
        return made;
    }

private:
    std::shared_ptr<const ComplexDft<T>> find(int n, InstructionSet set)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return findLocked(n, set);
    }

    // The plan, moved to the end (the most recently used).
    std::shared_ptr<const ComplexDft<T>> findLocked(int n, InstructionSet set)
    {
        const auto it = std::find_if(plans_.begin(), plans_.end(), [&](const auto& p) {
            return p->length() == n && p->instructionSet() == set;
        });
        if (it == plans_.end())
            return nullptr;
        std::rotate(it, it + 1, plans_.end());
        return plans_.back();
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<const ComplexDft<T>>> plans_;
};

}  // namespace

template <class T>
std::shared_ptr<const ComplexDft<T>> sharedPlan(int n, InstructionSet set)
{
    static PlanCache<T> cache;
    return cache.get(n, set);
}

template std::shared_ptr<const ComplexDft<float>> sharedPlan(int, InstructionSet);
template std::shared_ptr<const ComplexDft<double>> sharedPlan(int, InstructionSet);

}  // namespace sorvel::dft
