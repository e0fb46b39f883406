// Names for objects that callers refer to by ALuint: non-zero 32-bit values
// handed out by the table and looked up in it, never object addresses (the
// library is built for 32- and 64-bit processes alike).
//
// Contract: not thread-safe; the owner guards it with the lock of its list.
// A name is not handed out again while the table holds it; names are not
// reused soon after release (they count up, wrapping past zero).
#pragma once

#include <cstdint>
#include <unordered_map>

namespace mrv {

template <class T> class CNameTable {
public:
    // Stores `object` under a fresh name; false when no name or memory is left.
    bool Add(T* object, uint32_t& name) noexcept {
        if (map_.size() >= 0xFFFFFFFFu) return false;
        uint32_t candidate = next_;
        while (candidate == 0 || map_.count(candidate) != 0) ++candidate;
        try {
            map_.emplace(candidate, object);
        } catch (...) {
            return false;
        }
        next_ = candidate + 1;
        name = candidate;
        return true;
    }
    // The object of `name`, or null (0 is never a name).
    T* Find(uint32_t name) const noexcept {
        auto it = map_.find(name);
        return it == map_.end() ? nullptr : it->second;
    }
    // Unlinks `name`; returns its object or null.
    T* Remove(uint32_t name) noexcept {
        auto it = map_.find(name);
        if (it == map_.end()) return nullptr;
        T* object = it->second;
        map_.erase(it);
        return object;
    }
    template <class F> void ForEach(F f) const {
        for (auto& entry : map_) f(entry.first, entry.second);
    }
    void Clear() noexcept { map_.clear(); }
    std::size_t Size() const noexcept { return map_.size(); }

private:
    std::unordered_map<uint32_t, T*> map_;
    uint32_t next_ = 1;
};

} // namespace mrv
