// The audio library's public types and enum values: the OpenAL 1.1 names with
// their published values, the library's vendor values, and the Windows format
// block that alMrvBufferData takes. C-compatible declarations only, with no
// operating-system header: this is all a program that loads mrv_oal.dll with
// LoadLibrary/GetProcAddress needs of the library (exports.h adds the
// prototypes of the entry points).
#pragma once

#include <stdint.h>

typedef char ALboolean;
typedef char ALchar;
typedef signed char ALbyte;
typedef unsigned char ALubyte;
typedef short ALshort;
typedef unsigned short ALushort;
typedef int ALint;
typedef unsigned int ALuint;
typedef int ALsizei;
typedef int ALenum;
typedef float ALfloat;
typedef double ALdouble;
typedef void ALvoid;

typedef char ALCboolean;
typedef char ALCchar;
typedef signed char ALCbyte;
typedef unsigned char ALCubyte;
typedef short ALCshort;
typedef unsigned short ALCushort;
typedef int ALCint;
typedef unsigned int ALCuint;
typedef int ALCsizei;
typedef int ALCenum;
typedef float ALCfloat;
typedef double ALCdouble;
typedef void ALCvoid;

// Opaque handles: each is the address of a heap cell holding the object.
typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

#define AL_INVALID (-1)
#define ALC_INVALID 0
#define AL_NONE 0
#define AL_FALSE 0
#define AL_TRUE 1
#define ALC_FALSE 0
#define ALC_TRUE 1

// Source and listener parameters.
#define AL_SOURCE_RELATIVE 0x202
#define AL_CONE_INNER_ANGLE 0x1001
#define AL_CONE_OUTER_ANGLE 0x1002
#define AL_PITCH 0x1003
#define AL_POSITION 0x1004
#define AL_DIRECTION 0x1005
#define AL_VELOCITY 0x1006
#define AL_LOOPING 0x1007
#define AL_BUFFER 0x1009
#define AL_GAIN 0x100A
#define AL_MIN_GAIN 0x100D
#define AL_MAX_GAIN 0x100E
#define AL_ORIENTATION 0x100F
#define AL_SOURCE_STATE 0x1010
#define AL_INITIAL 0x1011
#define AL_PLAYING 0x1012
#define AL_PAUSED 0x1013
#define AL_STOPPED 0x1014
#define AL_BUFFERS_QUEUED 0x1015
#define AL_BUFFERS_PROCESSED 0x1016
#define AL_REFERENCE_DISTANCE 0x1020
#define AL_ROLLOFF_FACTOR 0x1021
#define AL_CONE_OUTER_GAIN 0x1022
#define AL_MAX_DISTANCE 0x1023
#define AL_SEC_OFFSET 0x1024
#define AL_SAMPLE_OFFSET 0x1025
#define AL_BYTE_OFFSET 0x1026
#define AL_SOURCE_TYPE 0x1027
#define AL_STATIC 0x1028
#define AL_STREAMING 0x1029
#define AL_UNDETERMINED 0x1030

// Buffer formats, parameters and states.
#define AL_FORMAT_MONO8 0x1100
#define AL_FORMAT_MONO16 0x1101
#define AL_FORMAT_STEREO8 0x1102
#define AL_FORMAT_STEREO16 0x1103
#define AL_FREQUENCY 0x2001
#define AL_BITS 0x2002
#define AL_CHANNELS 0x2003
#define AL_SIZE 0x2004
#define AL_UNUSED 0x2010
#define AL_PENDING 0x2011
#define AL_PROCESSED 0x2012

// Errors.
#define AL_NO_ERROR 0
#define AL_INVALID_NAME 0xA001
#define AL_INVALID_ENUM 0xA002
#define AL_INVALID_VALUE 0xA003
#define AL_INVALID_OPERATION 0xA004
#define AL_OUT_OF_MEMORY 0xA005
#define ALC_NO_ERROR 0
#define ALC_INVALID_DEVICE 0xA001
#define ALC_INVALID_CONTEXT 0xA002
#define ALC_INVALID_ENUM 0xA003
#define ALC_INVALID_VALUE 0xA004
#define ALC_OUT_OF_MEMORY 0xA005

// Strings and global state.
#define AL_VENDOR 0xB001
#define AL_VERSION 0xB002
#define AL_RENDERER 0xB003
#define AL_EXTENSIONS 0xB004
#define AL_DOPPLER_FACTOR 0xC000
#define AL_DOPPLER_VELOCITY 0xC001
#define AL_SPEED_OF_SOUND 0xC003
#define AL_DISTANCE_MODEL 0xD000
#define AL_INVERSE_DISTANCE 0xD001
#define AL_INVERSE_DISTANCE_CLAMPED 0xD002
#define AL_LINEAR_DISTANCE 0xD003
#define AL_LINEAR_DISTANCE_CLAMPED 0xD004
#define AL_EXPONENT_DISTANCE 0xD005
#define AL_EXPONENT_DISTANCE_CLAMPED 0xD006

// Device and context queries and attributes.
#define ALC_MAJOR_VERSION 0x1000
#define ALC_MINOR_VERSION 0x1001
#define ALC_ATTRIBUTES_SIZE 0x1002
#define ALC_ALL_ATTRIBUTES 0x1003
#define ALC_DEFAULT_DEVICE_SPECIFIER 0x1004
#define ALC_DEVICE_SPECIFIER 0x1005
#define ALC_EXTENSIONS 0x1006
#define ALC_FREQUENCY 0x1007
#define ALC_REFRESH 0x1008
#define ALC_SYNC 0x1009
#define ALC_MONO_SOURCES 0x1010
#define ALC_STEREO_SOURCES 0x1011
#define ALC_CAPTURE_DEVICE_SPECIFIER 0x310
#define ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER 0x311
#define ALC_CAPTURE_SAMPLES 0x312

// Vendor values of this library.
// A DirectSound pan in hundredths of a decibel, -10000 to 10000 (0, the
// default: centre), for a source that is not positioned: a positive pan
// turns the left channels down by pan / 100 dB, a negative one the right
// channels. alSourcei only (AL_INVALID_VALUE outside the range or on a
// positioned source); alSourceiv and the getters give AL_INVALID_ENUM.
#define AL_PAN_MRV 0x7001
// 1: the source is never positioned (a mono source then plays on the
// speakers unpositioned, as a stereo one does); 0, the default: a mono
// source is positioned. alSourcei, alSourceiv, alGetSourcei, alGetSourceiv.
#define AL_2D_SOURCE_MRV 0x7002
// 1: positioning off for a positioned source (no direction, distance, cone
// or Doppler: heard as unpositioned) until it is set back to 0, the
// default. The same forms as AL_2D_SOURCE_MRV.
#define AL_3D_DISABLED_MRV 0x7003
// alcMrvSetInteger, for contexts made afterwards: the output buffer, 20 to
// 300 ms (default 60), and the least the output keeps queued, 20 ms to the
// output buffer's length (default 30).
#define ALC_BUFFER_MS_MRV 0x7004
#define ALC_MIN_FILL_MS_MRV 0x7005
// The most sample frames of its buffers a source's first render pass after a
// play from stopped or initial takes; the rest of that pass is silence ahead
// of them (alSourcei; 0, the default: no limit).
#define AL_FIRST_PASS_MRV 0x7006

// A property-set GUID of EAXGet and EAXSet, laid out as the Windows GUID
// (16 bytes), so a caller's GUID can be passed as it stands.
typedef struct MrvGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} MrvGuid;

// The Windows WAVEFORMATEX block byte for byte (packed: 18 bytes), so a
// caller's block can be passed as it stands. The library's own code knows it
// as mrv::WaveFormatEx.
#pragma pack(push, 1)
typedef struct MrvWaveFormatEx {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t cbSize;
} MrvWaveFormatEx;
#pragma pack(pop)
