// WASAPI capture and playback (wasapi_device.h): each device runs a stream
// thread of its own that does every WASAPI call, and hands samples to and
// from the direction's thread through a ring of a few frames under a lock.
//
// Rates: the endpoint's mix format is used as it is when it runs at 48 kHz
// (channels and sample type converted here). At any other rate the
// system is asked to convert (AUTOCONVERTPCM with its default quality,
// from our own 48 kHz mono 16-bit); a system that will not (Windows 7 has
// no such conversion) refuses the device, saying so.
#include "devices/windows/wasapi_device.h"

// clang-format off: the COM headers want windows.h first.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "clock.h"
#include "devices/wasapi_format.h"
#include "devices/windows/com_handles.h"
#include "log.h"
#include "options.h"
#include "platform/thread_name.h"

namespace audiolink {
namespace {

constexpr DWORD kWaitMs = 100;                                // the stream thread's longest sleep
constexpr auto kCallerWait = std::chrono::milliseconds(100);  // Read and WaitReady
constexpr auto kOpenWait = std::chrono::seconds(3);
constexpr auto kPauseWait = std::chrono::milliseconds(300);
// As ALSA's: playback keeps two frames queued (one playing, one written);
// capture holds three, so a stall costs the oldest sound, not latency.
constexpr int kPlaybackFrames = 2;
constexpr int kCaptureFrames = 3;
// Packets taken in one wake-up, so a device that keeps handing out data
// cannot hold the thread; the next wake-up takes the rest.
constexpr int kMaxPackets = 64;
constexpr int64_t kHnsPerSecond = 10000000;
constexpr int64_t kNsPerSecond = 1000000000;

// What the stream thread is doing; only it moves this on.
enum class StreamState { kOpening, kRunning, kPaused, kFailed };
// What the device's user wants of the stream thread.
enum class Wanted { kRun, kPause, kStop };
// Playback: whether the endpoint has been fed since the last start, so
// that running dry counts once as an underrun.
enum class Flow { kIdle, kFlowing, kStarved };

struct StreamSetup {
  std::string name;
  bool capture = false;
  int frameSamples = 0;
  bool muted = false;  // the opener's device notes were muted: log nothing
};

// Shared by the device (the caller's and the direction's threads) and its
// stream thread, under `lock`; owned by both, so that a stream thread that
// outlives an open given up on still has it.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  StreamState state = StreamState::kOpening;
  int failure = 0;  // negative, once failed: what Read and WaitReady return
  Wanted wanted = Wanted::kRun;
  uint64_t resumes = 0;  // a Resume asks for a fresh start
  EventHandle wake;      // set when `wanted` changed or samples were written
  // The ring: capacity samples, held of them from head on.
  std::vector<int16_t> ring;
  size_t head = 0;
  size_t held = 0;
  int64_t lost = 0;
  int64_t overruns = 0;
  int64_t underruns = 0;
  Flow flow = Flow::kIdle;
  // Playback: at endpointAtNs, the endpoint's buffer held endpointFillNs
  // of sound (what paces the writes, as a sound card's buffer does), and
  // endpointDelayNs was to be heard before anything written next (its
  // clock's measure, which also counts what lies beyond the buffer).
  int64_t endpointAtNs = 0;
  int64_t endpointFillNs = 0;
  int64_t endpointDelayNs = 0;
};

void PushRing(Shared* shared, const int16_t* samples, size_t count) {
  const size_t capacity = shared->ring.size();
  for (size_t i = 0; i < count; ++i) {
    shared->ring[(shared->head + shared->held) % capacity] = samples[i];
    ++shared->held;
  }
}

void PopRing(Shared* shared, int16_t* samples, size_t count) {
  const size_t capacity = shared->ring.size();
  for (size_t i = 0; i < count; ++i) {
    samples[i] = shared->ring[shared->head];
    shared->head = (shared->head + 1) % capacity;
  }
  shared->held -= count;
}

void ClearRing(Shared* shared) {
  shared->head = 0;
  shared->held = 0;
}

const char* Role(bool capture) {
  return capture ? "capture" : "playback";
}

// What the direction sees of a failure: Windows' error number, negated,
// when there is one (a device gone is "not connected"), else -1.
int FailureCode(HRESULT result) {
  if (result == AUDCLNT_E_DEVICE_INVALIDATED) return -static_cast<int>(ERROR_DEVICE_NOT_CONNECTED);
  if (HRESULT_FACILITY(result) == FACILITY_WIN32 && HRESULT_CODE(result) > 1) {
    return -static_cast<int>(HRESULT_CODE(result));
  }
  return -1;
}

// The stream thread's side of a failure: logged once (the step and its
// HRESULT), then the state that Read and WaitReady report.
void Fail(Shared* shared, const StreamSetup& setup, const char* step, HRESULT result) {
  if (!setup.muted) {
    Log("wasapi %s '%s': %s failed (0x%08lx)%s", Role(setup.capture), setup.name.c_str(), step,
        static_cast<unsigned long>(result),
        result == AUDCLNT_E_DEVICE_INVALIDATED ? ": the endpoint is gone" : "");
  }
  std::lock_guard<std::mutex> hold(shared->lock);
  shared->state = StreamState::kFailed;
  shared->failure = FailureCode(result);
  shared->changed.notify_all();
}

std::string Utf8(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1 || bytes > 4096) return std::string();
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<size_t>(bytes - 1));
  return text;
}

struct Endpoint {
  std::string id;  // UTF-8, for names
  ComPtr<IMMDevice> device;
};

// The active endpoints of a direction, as the system lists them (at most
// a few hundred: the list is input too).
HRESULT ActiveEndpoints(IMMDeviceEnumerator* enumerator, EDataFlow flow,
                        std::vector<Endpoint>* endpoints, const char** step) {
  IMMDeviceCollection* listed = nullptr;
  *step = "EnumAudioEndpoints";
  HRESULT result = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &listed);
  if (FAILED(result)) return result;
  ComPtr<IMMDeviceCollection> collection(listed);
  UINT count = 0;
  *step = "GetCount";
  result = collection->GetCount(&count);
  if (FAILED(result)) return result;
  for (UINT i = 0; i < count && i < 256; ++i) {
    IMMDevice* got = nullptr;
    *step = "Item";
    result = collection->Item(i, &got);
    if (FAILED(result)) return result;
    Endpoint endpoint{std::string(), ComPtr<IMMDevice>(got)};
    LPWSTR id = nullptr;
    *step = "GetId";
    result = endpoint.device->GetId(&id);
    if (FAILED(result)) return result;
    CoTaskMem<wchar_t> idHeld(id);
    endpoint.id = Utf8(id);
    if (!endpoint.id.empty()) endpoints->push_back(std::move(endpoint));
  }
  return S_OK;
}

std::vector<std::string> IdsOf(const std::vector<Endpoint>& endpoints) {
  std::vector<std::string> ids;
  for (const Endpoint& endpoint : endpoints) ids.push_back(endpoint.id);
  return ids;
}

HRESULT CreateEnumerator(ComPtr<IMMDeviceEnumerator>* enumerator) {
  IMMDeviceEnumerator* made = nullptr;
  const HRESULT result =
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&made));
  if (SUCCEEDED(result)) enumerator->reset(made);
  return result;
}

// The endpoint a name stands for. S_FALSE, with nothing found, when the
// name picks no active endpoint.
HRESULT FindEndpoint(IMMDeviceEnumerator* enumerator, const WasapiName& name, EDataFlow flow,
                     ComPtr<IMMDevice>* device, const char** step) {
  if (name.target == WasapiTarget::kDefault) {
    IMMDevice* found = nullptr;
    *step = "GetDefaultAudioEndpoint (communications)";
    const HRESULT result = enumerator->GetDefaultAudioEndpoint(flow, eCommunications, &found);
    if (result == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return S_FALSE;
    if (SUCCEEDED(result)) device->reset(found);
    return result;
  }
  std::vector<Endpoint> endpoints;
  const HRESULT result = ActiveEndpoints(enumerator, flow, &endpoints, step);
  if (FAILED(result)) return result;
  const int place = WasapiPick(IdsOf(endpoints), name);
  if (place < 0) return S_FALSE;
  std::vector<std::string> sorted = IdsOf(endpoints);
  std::sort(sorted.begin(), sorted.end());
  for (Endpoint& endpoint : endpoints) {
    if (endpoint.id == sorted[static_cast<size_t>(place)]) *device = std::move(endpoint.device);
  }
  return S_OK;
}

// The mix format's fields, read from what the endpoint handed out (an
// extensible format's subtype only when it is one of the standard's
// "xxxxxxxx-0000-0010-8000-00aa00389b71" forms).
MixFields FieldsOf(const WAVEFORMATEX* format) {
  MixFields fields;
  fields.tag = format->wFormatTag;
  fields.channels = format->nChannels;
  fields.rate = format->nSamplesPerSec;
  fields.blockAlign = format->nBlockAlign;
  fields.bitsPerSample = format->wBitsPerSample;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      format->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    static const unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    const GUID& subtype = extensible->SubFormat;
    const bool standard = subtype.Data2 == 0 && subtype.Data3 == 0x10 &&
                          std::memcmp(subtype.Data4, kTail, sizeof kTail) == 0;
    fields.validBits = extensible->Samples.wValidBitsPerSample;
    fields.subtype = standard ? static_cast<uint32_t>(subtype.Data1) : 0xFFFFFFFFu;
  }
  return fields;
}

// The interfaces of an open stream, released last to first.
struct Stream {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioCaptureClient> capture;
  ComPtr<IAudioRenderClient> render;
  ComPtr<IAudioClock> clock;  // playback, when the endpoint has one
  EventHandle ready;
  MixFormat mix;       // what is exchanged with the endpoint's buffer
  MixFormat endpoint;  // the endpoint's own mix (mix, unless the system converts)
  UINT32 bufferFrames = 0;
  UINT64 clockHz = 0;
  int64_t latencyNs = 0;
  uint64_t writtenFrames = 0;  // playback, since the last start
  bool firstPacket = true;     // capture, since the last start
  std::vector<int16_t> mono;   // scratch, both ways
};

HRESULT Initialize(const StreamSetup& setup, Stream* stream, const char** step) {
  WAVEFORMATEX* handed = nullptr;
  *step = "GetMixFormat";
  HRESULT result = stream->client->GetMixFormat(&handed);
  if (FAILED(result)) return result;
  CoTaskMem<WAVEFORMATEX> format(handed);
  std::string refusal;
  if (!ReadMix(FieldsOf(format.get()), &stream->mix, &refusal)) {
    *step = "reading the mix format";
    if (!setup.muted) {
      Log("wasapi %s '%s': the endpoint mixes in %s, which is not converted here",
          Role(setup.capture), setup.name.c_str(), refusal.c_str());
    }
    return AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  const int64_t frames = setup.capture ? kCaptureFrames : kPlaybackFrames;
  const auto duration =
      static_cast<REFERENCE_TIME>(setup.frameSamples * frames * kHnsPerSecond / kSampleRate);
  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
  const WAVEFORMATEX* asked = format.get();
  WAVEFORMATEX ours{};
  if (stream->mix.rate != kSampleRate) {
    // Our own format, converted by the system.
    ours.wFormatTag = WAVE_FORMAT_PCM;
    ours.nChannels = 1;
    ours.nSamplesPerSec = kSampleRate;
    ours.wBitsPerSample = 16;
    ours.nBlockAlign = 2;
    ours.nAvgBytesPerSec = kSampleRate * 2;
    asked = &ours;
    flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
  }
  *step = asked == &ours ? "Initialize (converting from the mix's rate)" : "Initialize";
  result = stream->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, asked, nullptr);
  if (FAILED(result)) {
    if (asked == &ours && !setup.muted) {
      Log("wasapi %s '%s': the endpoint mixes at %d Hz and the system will not convert it to "
          "%d Hz",
          Role(setup.capture), setup.name.c_str(), stream->mix.rate, kSampleRate);
    }
    return result;
  }
  stream->endpoint = stream->mix;
  if (asked == &ours) {
    stream->mix = MixFormat{kSampleRate, 1, SampleKind::kInt16, 2};
  }
  return S_OK;
}

HRESULT OpenStream(const StreamSetup& setup, Stream* stream, const char** step) {
  *step = "CoCreateInstance (MMDeviceEnumerator)";
  HRESULT result = CreateEnumerator(&stream->enumerator);
  if (FAILED(result)) return result;
  const EDataFlow flow = setup.capture ? eCapture : eRender;
  result = FindEndpoint(stream->enumerator.get(), ParseWasapiName(setup.name), flow,
                        &stream->device, step);
  if (result != S_OK) return result;
  IAudioClient* client = nullptr;
  *step = "Activate (IAudioClient)";
  result = stream->device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                    reinterpret_cast<void**>(&client));
  if (FAILED(result)) return result;
  stream->client.reset(client);
  result = Initialize(setup, stream, step);
  if (FAILED(result)) return result;
  stream->ready.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  *step = "CreateEvent";
  if (stream->ready == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  *step = "SetEventHandle";
  result = stream->client->SetEventHandle(stream->ready.get());
  if (FAILED(result)) return result;
  *step = "GetBufferSize";
  result = stream->client->GetBufferSize(&stream->bufferFrames);
  if (FAILED(result)) return result;
  REFERENCE_TIME latency = 0;
  if (SUCCEEDED(stream->client->GetStreamLatency(&latency))) stream->latencyNs = latency * 100;
  void* service = nullptr;
  if (setup.capture) {
    *step = "GetService (IAudioCaptureClient)";
    result = stream->client->GetService(__uuidof(IAudioCaptureClient), &service);
    if (FAILED(result)) return result;
    stream->capture.reset(static_cast<IAudioCaptureClient*>(service));
  } else {
    *step = "GetService (IAudioRenderClient)";
    result = stream->client->GetService(__uuidof(IAudioRenderClient), &service);
    if (FAILED(result)) return result;
    stream->render.reset(static_cast<IAudioRenderClient*>(service));
    // The clock is a better measure of what is still to be heard than the
    // buffer's fill; without one, the fill and the stream's latency.
    if (SUCCEEDED(stream->client->GetService(__uuidof(IAudioClock), &service))) {
      stream->clock.reset(static_cast<IAudioClock*>(service));
      if (FAILED(stream->clock->GetFrequency(&stream->clockHz)) || stream->clockHz == 0) {
        stream->clock.reset();
      }
    }
  }
  // Whole frames of our samples, and a packet of the endpoint's, fit.
  stream->mono.assign(
      std::max<size_t>(stream->bufferFrames, static_cast<size_t>(setup.frameSamples)), 0);
  if (!setup.muted) {
    const MixFormat& mix = stream->endpoint;
    const char* kinds[] = {"16-bit", "32-bit", "float"};
    Log("wasapi %s '%s': mix %d Hz, %d channels, %s%s; buffer %u frames, latency %lld us%s",
        Role(setup.capture), setup.name.c_str(), mix.rate, mix.channels,
        kinds[static_cast<int>(mix.kind)],
        mix.rate != stream->mix.rate ? ", converted by the system from 48000 Hz mono" : "",
        stream->bufferFrames, static_cast<long long>(stream->latencyNs / 1000),
        setup.capture
            ? ""
            : (stream->clock != nullptr ? ", timed by its clock" : ", timed by its fill"));
  }
  return S_OK;
}

// Capture: every packet there now, converted, into the ring; what does not
// fit pushes out the oldest, counted lost.
HRESULT TakePackets(Shared* shared, Stream* stream, const char** step) {
  for (int packets = 0; packets < kMaxPackets; ++packets) {
    UINT32 next = 0;
    *step = "GetNextPacketSize";
    HRESULT result = stream->capture->GetNextPacketSize(&next);
    if (FAILED(result)) return result;
    if (next == 0 && packets == 0) {
      // Woken with nothing to take: the endpoint may be gone. Wine's
      // capture goes on saying "no packet" with its server dead; its
      // padding asks the stream itself, as Windows' does.
      UINT32 padding = 0;
      *step = "GetCurrentPadding (capture)";
      result = stream->client->GetCurrentPadding(&padding);
      if (FAILED(result)) return result;
    }
    if (next == 0) return S_OK;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    *step = "GetBuffer (capture)";
    result = stream->capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(result)) return result;
    if (result == AUDCLNT_S_BUFFER_EMPTY) return S_OK;
    const size_t taken = std::min<size_t>(frames, stream->mono.size());
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
      std::fill(stream->mono.begin(), stream->mono.begin() + static_cast<ptrdiff_t>(taken), 0);
    } else {
      MixToMono(data, static_cast<int>(taken), stream->mix, stream->mono.data());
    }
    *step = "ReleaseBuffer (capture)";
    result = stream->capture->ReleaseBuffer(frames);
    if (FAILED(result)) return result;
    // The first packet after a start may say so too: nothing was lost then.
    const bool gap = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && !stream->firstPacket;
    stream->firstPacket = false;
    std::lock_guard<std::mutex> hold(shared->lock);
    const size_t capacity = shared->ring.size();
    const size_t keep = std::min(taken, capacity);
    int64_t dropped = static_cast<int64_t>(frames - keep);
    if (shared->held + keep > capacity) {
      const size_t oldest = shared->held + keep - capacity;
      shared->head = (shared->head + oldest) % capacity;
      shared->held -= oldest;
      dropped += static_cast<int64_t>(oldest);
    }
    PushRing(shared, stream->mono.data() + (taken - keep), keep);
    shared->lost += dropped;
    if (gap || dropped > 0) ++shared->overruns;
    shared->changed.notify_all();
  }
  return S_OK;
}

// Playback: as much of the ring as the endpoint has room for, then what
// the endpoint still has to play, for HeardAtNs.
HRESULT FeedEndpoint(Shared* shared, Stream* stream, const char** step) {
  UINT32 padding = 0;
  *step = "GetCurrentPadding";
  HRESULT result = stream->client->GetCurrentPadding(&padding);
  if (FAILED(result)) return result;
  const size_t room = stream->bufferFrames - std::min(padding, stream->bufferFrames);
  size_t count = 0;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    count = std::min({room, shared->held, stream->mono.size()});
    PopRing(shared, stream->mono.data(), count);
    if (count == 0 && padding == 0 && shared->flow == Flow::kFlowing) {
      shared->flow = Flow::kStarved;
      ++shared->underruns;
    }
  }
  if (count > 0) {
    BYTE* data = nullptr;
    *step = "GetBuffer (playback)";
    result = stream->render->GetBuffer(static_cast<UINT32>(count), &data);
    if (FAILED(result)) return result;
    MonoToMix(stream->mono.data(), static_cast<int>(count), stream->mix, data);
    *step = "ReleaseBuffer (playback)";
    result = stream->render->ReleaseBuffer(static_cast<UINT32>(count), 0);
    if (FAILED(result)) return result;
    stream->writtenFrames += count;
  }
  const int64_t fillNs = (padding + count) * kNsPerSecond / stream->mix.rate;
  int64_t delayNs = fillNs + stream->latencyNs;
  UINT64 position = 0;
  if (stream->clock != nullptr && SUCCEEDED(stream->clock->GetPosition(&position, nullptr))) {
    const auto heard =
        static_cast<int64_t>(position * static_cast<UINT64>(stream->mix.rate) / stream->clockHz);
    const int64_t ahead = static_cast<int64_t>(stream->writtenFrames) - heard;
    delayNs = std::max<int64_t>(ahead, 0) * kNsPerSecond / stream->mix.rate;
  }
  std::lock_guard<std::mutex> hold(shared->lock);
  shared->endpointAtNs = MonotonicNs();
  shared->endpointFillNs = fillNs;
  shared->endpointDelayNs = delayNs;
  shared->changed.notify_all();
  return S_OK;
}

// Start and Stop as the user wants; false when the thread is to end.
bool Follow(Shared* shared, const StreamSetup& setup, Stream* stream, uint64_t* resumesSeen) {
  Wanted wanted = Wanted::kRun;
  uint64_t resumes = 0;
  StreamState state = StreamState::kRunning;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    wanted = shared->wanted;
    resumes = shared->resumes;
    state = shared->state;
  }
  if (wanted == Wanted::kStop) return false;
  HRESULT result = S_OK;
  const char* step = "";
  if (wanted == Wanted::kPause && state == StreamState::kRunning) {
    step = "Stop";
    result = stream->client->Stop();
    if (SUCCEEDED(result)) {
      step = "Reset";
      result = stream->client->Reset();
    }
    if (SUCCEEDED(result)) {
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->state = StreamState::kPaused;
      shared->changed.notify_all();
    }
  } else if (wanted == Wanted::kRun && (state == StreamState::kPaused || resumes != *resumesSeen)) {
    *resumesSeen = resumes;
    if (state == StreamState::kRunning) {
      stream->client->Stop();
      stream->client->Reset();
    }
    stream->writtenFrames = 0;
    stream->firstPacket = true;
    step = "Start";
    result = stream->client->Start();
    if (SUCCEEDED(result)) {
      std::lock_guard<std::mutex> hold(shared->lock);
      shared->state = StreamState::kRunning;
      shared->changed.notify_all();
    }
  }
  if (FAILED(result)) {
    Fail(shared, setup, step, result);
    return false;
  }
  return true;
}

void RunStream(const std::shared_ptr<Shared>& shared, const StreamSetup& setup) {
  NameThisThread(setup.capture ? "audiolink-wasapi-in" : "audiolink-wasapi-out");
  MtaMembership apartment;
  if (FAILED(apartment.joined())) {
    Fail(shared.get(), setup, "CoInitializeEx (multithreaded)", apartment.joined());
    return;
  }
  Stream stream;
  const char* step = "";
  HRESULT result = OpenStream(setup, &stream, &step);
  if (result == S_FALSE) {
    if (!setup.muted) {
      Log("wasapi %s '%s': no such active endpoint", Role(setup.capture), setup.name.c_str());
    }
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->state = StreamState::kFailed;
    shared->failure = -1;
    shared->changed.notify_all();
    return;
  }
  if (SUCCEEDED(result)) {
    step = "Start";
    result = stream.client->Start();
  }
  if (FAILED(result)) {
    Fail(shared.get(), setup, step, result);
    return;
  }
  uint64_t resumesSeen = 0;
  {
    std::lock_guard<std::mutex> hold(shared->lock);
    const size_t frames = setup.capture ? kCaptureFrames : kPlaybackFrames;
    shared->ring.assign(std::max<size_t>(frames * static_cast<size_t>(setup.frameSamples),
                                         setup.capture ? stream.bufferFrames : 0),
                        0);
    shared->state = StreamState::kRunning;
    resumesSeen = shared->resumes;
    shared->changed.notify_all();
  }
  HANDLE waits[2] = {stream.ready.get(), shared->wake.get()};
  for (;;) {
    WaitForMultipleObjects(2, waits, FALSE, kWaitMs);
    if (!Follow(shared.get(), setup, &stream, &resumesSeen)) break;
    bool running = false;
    {
      std::lock_guard<std::mutex> hold(shared->lock);
      running = shared->state == StreamState::kRunning;
    }
    if (!running) continue;
    result = setup.capture ? TakePackets(shared.get(), &stream, &step)
                           : FeedEndpoint(shared.get(), &stream, &step);
    if (FAILED(result)) {
      Fail(shared.get(), setup, step, result);
      break;
    }
  }
  stream.client->Stop();
}

// The stream thread's body, guarded: no exception ends it silently.
void StreamThread(std::shared_ptr<Shared> shared, StreamSetup setup) {
  try {
    RunStream(shared, setup);
  } catch (const std::exception& failure) {
    Log("wasapi %s '%s': the stream thread ended: %s", Role(setup.capture), setup.name.c_str(),
        failure.what());
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->state = StreamState::kFailed;
    shared->failure = -1;
    shared->changed.notify_all();
  } catch (...) {
    std::lock_guard<std::mutex> hold(shared->lock);
    shared->state = StreamState::kFailed;
    shared->failure = -1;
    shared->changed.notify_all();
  }
}

// A device's stream thread, from the open to the delete.
class StreamOwner {
 public:
  StreamOwner(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~StreamOwner() {
    Want(Wanted::kStop);
    if (thread_.joinable()) thread_.join();
  }
  StreamOwner(const StreamOwner&) = delete;
  StreamOwner& operator=(const StreamOwner&) = delete;

  Shared& shared() const { return *shared_; }
  void Want(Wanted wanted) {
    {
      std::lock_guard<std::mutex> hold(shared_->lock);
      shared_->wanted = wanted;
      if (wanted == Wanted::kRun) {
        ++shared_->resumes;
        ClearRing(shared_.get());
        shared_->flow = Flow::kIdle;
      }
    }
    SetEvent(shared_->wake.get());
  }
  // Bounded: a stream thread stuck in the system leaves the pause to it.
  void AwaitPaused() {
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->changed.wait_for(hold, kPauseWait, [this] {
      return shared_->state == StreamState::kPaused || shared_->state == StreamState::kFailed;
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class WasapiCapture final : public CaptureDevice {
 public:
  explicit WasapiCapture(std::unique_ptr<StreamOwner> owner) : owner_(std::move(owner)) {}
  int Read(int16_t* samples, int count) override {
    if (count <= 0) return 0;
    Shared& shared = owner_->shared();
    std::unique_lock<std::mutex> hold(shared.lock);
    shared.changed.wait_for(hold, kCallerWait, [&] {
      return shared.state == StreamState::kFailed || shared.held >= static_cast<size_t>(count);
    });
    if (shared.state == StreamState::kFailed) return shared.failure;
    if (shared.held < static_cast<size_t>(count)) return 0;
    PopRing(&shared, samples, static_cast<size_t>(count));
    return count;
  }
  int64_t TakeLostSamples() override {
    std::lock_guard<std::mutex> hold(owner_->shared().lock);
    return std::exchange(owner_->shared().lost, 0);
  }
  int64_t TakeOverruns() override {
    std::lock_guard<std::mutex> hold(owner_->shared().lock);
    return std::exchange(owner_->shared().overruns, 0);
  }
  void Pause() override {
    owner_->Want(Wanted::kPause);
    owner_->AwaitPaused();
  }
  void Resume() override { owner_->Want(Wanted::kRun); }
  int64_t StartNs() const override { return 0; }

 private:
  std::unique_ptr<StreamOwner> owner_;
};

class WasapiPlayback final : public PlaybackDevice {
 public:
  WasapiPlayback(std::unique_ptr<StreamOwner> owner, int frameSamples)
      : owner_(std::move(owner)), frameSamples_(frameSamples) {}
  // Due when what is queued (the ring and the endpoint's buffer) leaves
  // room for the frame within kPlaybackFrames frames.
  int WaitReady(int count) override {
    Shared& shared = owner_->shared();
    const auto target = static_cast<int64_t>(std::max(frameSamples_, count)) * kPlaybackFrames;
    std::unique_lock<std::mutex> hold(shared.lock);
    const auto due = [&] {
      return shared.state == StreamState::kFailed ||
             QueuedLocked(shared, MonotonicNs()) + count <= target;
    };
    shared.changed.wait_for(hold, kCallerWait, due);
    if (shared.state == StreamState::kFailed) return shared.failure;
    return due() ? 1 : 0;
  }
  void Write(const int16_t* samples, int count) override {
    Shared& shared = owner_->shared();
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      const size_t fits =
          std::min(static_cast<size_t>(std::max(count, 0)), shared.ring.size() - shared.held);
      PushRing(&shared, samples, fits);
      shared.flow = Flow::kFlowing;
    }
    SetEvent(shared.wake.get());  // to the endpoint now, not at its next period
  }
  int64_t TakeUnderruns() override {
    std::lock_guard<std::mutex> hold(owner_->shared().lock);
    return std::exchange(owner_->shared().underruns, 0);
  }
  void Pause() override {
    owner_->Want(Wanted::kPause);
    owner_->AwaitPaused();
  }
  void Resume() override { owner_->Want(Wanted::kRun); }
  int64_t HeardAtNs() const override {
    Shared& shared = owner_->shared();
    const int64_t now = MonotonicNs();
    std::lock_guard<std::mutex> hold(shared.lock);
    const int64_t endpointEnds = std::max(now, shared.endpointAtNs + shared.endpointDelayNs);
    return endpointEnds + static_cast<int64_t>(shared.held) * kNsPerSecond / kSampleRate;
  }
  int64_t StartNs() const override { return 0; }

 private:
  // Samples queued before the next write: the ring's and what the
  // endpoint's buffer held at its last look, less the time since.
  static int64_t QueuedLocked(const Shared& shared, int64_t now) {
    const int64_t left = std::max<int64_t>(shared.endpointAtNs + shared.endpointFillNs - now, 0);
    return static_cast<int64_t>(shared.held) + left * kSampleRate / kNsPerSecond;
  }

  std::unique_ptr<StreamOwner> owner_;
  int frameSamples_;
};

// Starts a stream thread and waits (bounded) for its open; null, logged,
// when it did not open.
std::unique_ptr<StreamOwner> StartStream(const std::string& name, bool capture, int frameSamples) {
  StreamSetup setup{name, capture, frameSamples, DeviceNotesMuted()};
  if (ParseWasapiName(name).target == WasapiTarget::kBad || frameSamples <= 0) {
    if (!setup.muted) {
      Log("wasapi %s: '%s' is not 'wasapi', 'wasapi:N' or 'wasapi:{ID}'", Role(capture),
          name.c_str());
    }
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (shared->wake == nullptr) {
    if (!setup.muted) {
      Log("wasapi %s '%s': CreateEvent failed (%lu)", Role(capture), name.c_str(),
          static_cast<unsigned long>(GetLastError()));
    }
    return nullptr;
  }
  std::thread thread(StreamThread, shared, setup);
  std::unique_lock<std::mutex> hold(shared->lock);
  const bool answered = shared->changed.wait_for(
      hold, kOpenWait, [&] { return shared->state != StreamState::kOpening; });
  const bool opened = answered && shared->state == StreamState::kRunning;
  hold.unlock();
  if (!answered) {
    // The system has not answered: the thread ends on its own when it
    // does, with what it shares, and stops once it sees this.
    if (!setup.muted) {
      Log("wasapi %s '%s': no answer from the system within %lld s; given up", Role(capture),
          name.c_str(), static_cast<long long>(kOpenWait.count()));
    }
    {
      std::lock_guard<std::mutex> stop(shared->lock);
      shared->wanted = Wanted::kStop;
    }
    SetEvent(shared->wake.get());
    thread.detach();
    return nullptr;
  }
  auto owner = std::make_unique<StreamOwner>(shared, std::move(thread));
  if (!opened) return nullptr;  // the owner joins the thread, which has ended
  return owner;
}

}  // namespace

CaptureDevice* OpenWasapiCapture(const std::string& name, int frameSamples) {
  try {
    std::unique_ptr<StreamOwner> owner = StartStream(name, true, frameSamples);
    return owner != nullptr ? new WasapiCapture(std::move(owner)) : nullptr;
  } catch (const std::exception& failure) {
    Log("wasapi capture '%s': %s", name.c_str(), failure.what());
    return nullptr;
  }
}

PlaybackDevice* OpenWasapiPlayback(const std::string& name, int frameSamples) {
  try {
    std::unique_ptr<StreamOwner> owner = StartStream(name, false, frameSamples);
    return owner != nullptr ? new WasapiPlayback(std::move(owner), frameSamples) : nullptr;
  } catch (const std::exception& failure) {
    Log("wasapi playback '%s': %s", name.c_str(), failure.what());
    return nullptr;
  }
}

std::string WasapiDeviceName(int32_t index, bool capture) {
  if (index < 0) return std::string();
  std::vector<std::string> ids;
  HRESULT result = S_OK;
  const char* step = "";
  // On a thread of our own in the multithreaded apartment, as every
  // WASAPI call here: the caller's thread may be in any apartment.
  const auto list = [&] {
    try {
      MtaMembership apartment;
      result = apartment.joined();
      step = "CoInitializeEx (multithreaded)";
      if (FAILED(result)) return;
      ComPtr<IMMDeviceEnumerator> enumerator;
      step = "CoCreateInstance (MMDeviceEnumerator)";
      result = CreateEnumerator(&enumerator);
      if (FAILED(result)) return;
      std::vector<Endpoint> endpoints;
      result = ActiveEndpoints(enumerator.get(), capture ? eCapture : eRender, &endpoints, &step);
      ids = IdsOf(endpoints);
    } catch (...) {
      result = E_OUTOFMEMORY;
      step = "listing";
    }
  };
  try {
    std::thread lister(list);
    lister.join();
  } catch (const std::exception& failure) {
    Log("wasapi: the endpoints cannot be listed: %s", failure.what());
    return std::string();
  }
  if (FAILED(result)) {
    if (!DeviceNotesMuted()) {
      Log("wasapi %s endpoints: %s failed (0x%08lx)", Role(capture), step,
          static_cast<unsigned long>(result));
    }
    return std::string();
  }
  return WasapiIndexName(std::move(ids), index);
}

}  // namespace audiolink
