// Reference counts per COM interface, as DirectSound keeps them, for every
// object a game can reach (devices, capture and full-duplex objects,
// buffers).
//
// Rule: each view of an object (one embedded interface) counts its own
// references; the object lives while any view's count is above 0; a view
// released at 0 answers 0 and changes nothing. So a game that releases one
// interface once too often frees nothing that its other interfaces still
// hold, and a loop that releases one interface until it answers 0 leaves
// the others usable. QueryInterface answers IID_IUnknown with one view of
// the object, whichever view it is asked through.
#pragma once

#include <windows.h>

namespace quillon {

template <int Views> class CViewCounts {
public:
    // A new object holds the reference of its creation on `creationView`.
    explicit CViewCounts(int creationView) { counts_[creationView] = 1; }
    CViewCounts(const CViewCounts&) = delete;
    CViewCounts& operator=(const CViewCounts&) = delete;

    // The view's count after one more reference; `revived` (when given) is
    // set when the object had none left before.
    LONG add(int view, bool* revived = nullptr) {
        LONG n = InterlockedIncrement(&counts_[view]);
        LONG total = InterlockedIncrement(&total_);
        if (revived != nullptr) *revived = total == 1;
        return n;
    }

    // The view's count after one reference less, or 0 with nothing changed
    // for a view that holds none; `last` is set when that was the object's
    // last reference.
    LONG release(int view, bool& last) {
        last = false;
        LONG now = counts_[view];
        for (;;) {
            if (now <= 0) return 0;
            LONG seen = InterlockedCompareExchange(&counts_[view], now - 1, now);
            if (seen == now) break;
            now = seen;
        }
        last = InterlockedDecrement(&total_) == 0;
        return now - 1;
    }

private:
    volatile LONG counts_[Views] = {};
    volatile LONG total_ = 1;
};

// One interface of an object with the AddRef and Release of its own view.
// The object implements QueryInterface once for all its views.
template <class I, int View> class CCountedView : public I {
public:
    ULONG STDMETHODCALLTYPE AddRef() final { return viewAddRef(View); }
    ULONG STDMETHODCALLTYPE Release() final { return viewRelease(View); }
    virtual ULONG viewAddRef(int view) = 0;
    virtual ULONG viewRelease(int view) = 0;

protected:
    ~CCountedView() = default;
};

// An object whose views are CCountedView bases (each naming its view's
// index), deleted at its last reference.
template <int Views, class... CountedViews> class CCountedObject : public CountedViews... {
public:
    ULONG viewAddRef(int view) override { return static_cast<ULONG>(counts_.add(view)); }
    ULONG viewRelease(int view) override {
        bool last = false;
        LONG n = counts_.release(view, last);
        if (last) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    // The reference of the creation is held on `creationView`.
    explicit CCountedObject(int creationView) : counts_(creationView) {}
    virtual ~CCountedObject() = default;
    // QueryInterface's answer: `view` of the object, with one more reference.
    HRESULT answer(void** out, void* pointer, int view) {
        *out = pointer;
        viewAddRef(view);
        return S_OK;
    }

private:
    CViewCounts<Views> counts_;
};

} // namespace quillon
