// Devices: one Windows audio endpoint each, made by the enumeration and kept
// until the library is unloaded; opening and closing only change their state.
//
// Contract:
// - The device list (device_manager.h) owns every device. Endpoint id, render
//   flag and DirectSound GUID are fixed at construction. The name is an
//   interned string that stays valid while the library is loaded; it is
//   changed only under the device-list lock.
// - The device lock lives as long as the device (so a thread waiting for it
//   never finds it destroyed) and guards the context cells.
// - Contexts are made by the context factory (setContextFactory): a device
//   stores and destroys them, nothing more.
#pragma once

#include "audio/api/handles.h"
#include "audio/api/os/os.h"
#include "audio/primitives/wave_format.h"

#include <atomic>
#include <string>
#include <vector>

namespace mrv {

class CContextBase;
class CDeviceVista;

class CDevice {
public:
    CDevice(std::wstring endpointId, bool render, bool hasGuid, const Guid& guid);
    virtual ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // True when the device is open afterwards. On a refusal that the caller
    // should report, *refusal (when given) receives its ALC error; other
    // failures leave it alone.
    virtual bool Open(ALCenum* refusal = nullptr);
    // With force, deletes its contexts first. True when closed afterwards;
    // false (nothing changed) while contexts remain.
    virtual bool Close(bool force);
    // Makes a context and stores its new cell in *out. The base class makes
    // none and returns false. *refusal (when given) receives the ALC error of
    // a refusal the caller should report, as for Open.
    virtual bool CreateContext(HandleCell** out, ALCenum* refusal = nullptr);

    // True when the device is open and `cell` is one of its context cells.
    bool HasContextCell(const HandleCell* cell);
    // Deletes the context of `cell`, frees the cell; true when found.
    bool DestroyContext(HandleCell* cell);
    // When open, enters every context lock and appends each context whose lock
    // it entered to `held`; false when `held` cannot grow (the rest are not
    // entered). The caller already holds this device's lock (lockAllContexts
    // takes every device lock before any context lock).
    bool LockContexts(std::vector<CContextBase*>& held);

    os::CRecursiveLock& Lock() noexcept { return lock_; }
    const std::wstring& EndpointId() const noexcept { return endpointId_; }
    bool IsRender() const noexcept { return render_; }
    bool HasGuid() const noexcept { return hasGuid_; }
    const Guid& DirectSoundGuid() const noexcept { return guid_; }
    const char* Name() const noexcept { return name_; }
    void SetName(const char* interned) noexcept { name_ = interned; }
    bool IsOpen() const noexcept { return open_.load(); }
    // The ALCdevice cell while open (changed under the device-list lock).
    HandleCell* OwnCell() const noexcept { return ownCell_; }
    void SetOwnCell(HandleCell* cell) noexcept { ownCell_ = cell; }
    // Context cells in creation order; read under Lock().
    const std::vector<HandleCell*>& ContextCells() const noexcept { return contextCells_; }

protected:
    // Under the device lock: a new cell for `context`, appended and stored in
    // *out. False (context untouched) when it cannot be allocated.
    bool AddContext(CContextBase* context, HandleCell** out);
    bool CloseBase(bool force);

private:
    os::CRecursiveLock lock_;
    std::wstring endpointId_;
    bool render_;
    bool hasGuid_;
    Guid guid_;
    const char* name_ = "";
    std::atomic<bool> open_{false};
    HandleCell* ownCell_ = nullptr;
    std::vector<HandleCell*> contextCells_;
};

// Makes and initialises a context on an open device; null on failure, with
// *refusal (when not null) set to ALC_INVALID_VALUE when the endpoint's mix
// format is one no context can play (see playableMixFormat).
using ContextFactory = CContextBase* (*)(CDeviceVista& device, ALCenum* refusal);
// Installs the factory every CDeviceVista uses (null: no contexts).
void setContextFactory(ContextFactory factory) noexcept;

// The endpoint mix formats that a context plays: 2, 4, 6 or 8 channels at
// 44100, 48000, 96000 or 192000 Hz, the output formats the mixer engine
// renders; the sample format does not matter (contexts render 16-bit PCM).
// On any other the engine would render its old format into the endpoint's
// frames, at the wrong pitch and channel layout.
bool playableMixFormat(const WaveFormatEx& mix) noexcept;

class CDeviceVista : public CDevice {
public:
    using CDevice::CDevice;
    ~CDeviceVista() override;

    // Opens when the endpoint is active and gives an audio client and a mix
    // format; a mix format that no context can play refuses the open with
    // ALC_INVALID_DEVICE.
    bool Open(ALCenum* refusal = nullptr) override;
    bool Close(bool force) override;
    bool CreateContext(HandleCell** out, ALCenum* refusal = nullptr) override;

    // The endpoint's mix format as read by the last successful Open.
    const WaveFormatExtensible& MixFormat() const noexcept { return mixFormat_; }

private:
    bool comInitialised_ = false;
    WaveFormatExtensible mixFormat_{};
};

} // namespace mrv
