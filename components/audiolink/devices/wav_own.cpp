#include "devices/wav_own.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "devices/audio_device.h"
#include "devices/wav_riff.h"
#include "log.h"
#include "platform/error_text.h"
#include "platform/file_at.h"
#include "platform/regular_file.h"

namespace audiolink {
namespace {

// A descriptor of platform/regular_file.h, closed when it goes.
class OwnedFile {
 public:
  explicit OwnedFile(int fd) : fd_(fd) {}
  ~OwnedFile() {
    if (fd_ >= 0) CloseFile(fd_);
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  int fd() const { return fd_; }
  void Release() { fd_ = -1; }

 private:
  int fd_;
};

void Note(const std::string& path, const char* what) {
  if (!DeviceNotesMuted()) Log("WAV file '%s': %s", path.c_str(), what);
}

// The C runtime's errno, as platform/regular_file.h sets it on both systems.
void NoteOpenFailure(const std::string& path, const char* what, int error) {
  if (DeviceNotesMuted()) return;
  // EINVAL: there, but a directory, FIFO or device (platform/regular_file.h).
  Log("WAV file '%s': %s: %s", path.c_str(), what,
      error == EINVAL ? "not a regular file" : std::strerror(error));
}

// code: the system's error number of platform/file_at.h.
void NoteFailure(const std::string& path, const char* what, int code) {
  if (!DeviceNotesMuted()) {
    Log("WAV file '%s': %s: %s", path.c_str(), what, SystemErrorText(code).c_str());
  }
}

// Frames converted per file read, so that the buffer stays small whatever
// the caller asks for (at most 32 channels of 8 bytes: 256 KiB).
constexpr int64_t kFramesPerRead = 1024;
// Samples put in the file per system call, from a buffer of the sink's own.
constexpr int kSamplesPerWrite = 1024;

class OwnWavSource final : public WavSource {
 public:
  // buffer: room for kFramesPerRead frames.
  OwnWavSource(int fd, const WavFormat& format, std::vector<uint8_t> buffer)
      : file_(fd), format_(format), buffer_(std::move(buffer)) {}
  int Channels() const override { return format_.channels; }
  bool Seek(int64_t frame) override {
    if (frame < 0 || static_cast<uint64_t>(frame) > format_.Frames()) return false;
    position_ = static_cast<uint64_t>(frame);
    return true;
  }
  int64_t ReadFrames(int16_t* samples, int64_t frames) override {
    if (frames <= 0) return 0;
    const uint64_t left = format_.Frames() - position_;
    uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(frames), left);
    int64_t done = 0;
    while (wanted > 0) {
      const uint64_t step = std::min<uint64_t>(wanted, kFramesPerRead);
      const size_t bytes = static_cast<size_t>(step) * format_.frameBytes;
      const uint64_t at = format_.dataOffset + position_ * format_.frameBytes;
      const FileAtResult read = ReadFileAt(file_.fd(), buffer_.data(), bytes, at);
      // The file may have shrunk since the open: whole frames only.
      const uint64_t got = read.bytes / format_.frameBytes;
      DecodeWavFrames(format_, buffer_.data(), static_cast<size_t>(got),
                      samples + done * format_.channels);
      done += static_cast<int64_t>(got);
      position_ += got;
      if (got < step) break;
      wanted -= got;
    }
    return done;
  }

 private:
  OwnedFile file_;
  WavFormat format_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
};

class OwnWavSink final : public WavSink {
 public:
  OwnWavSink(int fd, const std::string& path) : file_(fd), path_(path) {}
  ~OwnWavSink() override {
    if (dropped_ > 0 && !DeviceNotesMuted()) {
      Log("WAV file '%s': %lld samples were not written", path_.c_str(),
          static_cast<long long>(dropped_));
    }
  }
  OwnWavSink(const OwnWavSink&) = delete;
  OwnWavSink& operator=(const OwnWavSink&) = delete;

  // The empty file's header.
  bool Start() { return WriteHeader(); }

  void Write(const int16_t* samples, int count) override {
    if (count <= 0) return;
    const uint64_t room = (kWavMaxDataBytes - dataBytes_) / 2;
    const int fits = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), room));
    if (fits < count) {
      if (!full_) Note(path_, "full (4 GiB, what its header can say): later samples are dropped");
      full_ = true;
      dropped_ += count - fits;
    }
    const uint64_t before = dataBytes_;
    int done = 0;
    while (done < fits) {
      const int step = std::min(fits - done, kSamplesPerWrite);
      for (int i = 0; i < step; ++i) {
        const auto value = static_cast<uint16_t>(samples[done + i]);
        bytes_[2 * i] = static_cast<uint8_t>(value);
        bytes_[2 * i + 1] = static_cast<uint8_t>(value >> 8);
      }
      const FileAtResult put = WriteFileAt(file_.fd(), bytes_, static_cast<size_t>(step) * 2,
                                           kWavWrittenHeaderBytes + dataBytes_);
      // Whole samples count; a torn one is written over by the next write.
      const uint64_t written = put.bytes / 2;
      dataBytes_ += written * 2;
      done += static_cast<int>(written);
      if (written < static_cast<uint64_t>(step)) {
        Failed("samples not written", put.code);
        dropped_ += fits - done;
        break;
      }
    }
    if (dataBytes_ != before) WriteHeader();
  }

 private:
  bool WriteHeader() {
    uint8_t header[kWavWrittenHeaderBytes];
    MakeWavHeader(dataBytes_, header);
    const FileAtResult put = WriteFileAt(file_.fd(), header, sizeof header, 0);
    if (put.bytes == sizeof header) return true;
    Failed("header not written", put.code);
    return false;
  }
  // The first failure is logged; later ones are counted in dropped_.
  void Failed(const char* what, int code) {
    if (failed_) return;
    failed_ = true;
    if (code != 0) {
      NoteFailure(path_, what, code);
    } else {
      Note(path_, what);
    }
  }

  OwnedFile file_;
  std::string path_;
  uint64_t dataBytes_ = 0;
  int64_t dropped_ = 0;
  bool failed_ = false;
  bool full_ = false;
  uint8_t bytes_[2 * kSamplesPerWrite];
};

}  // namespace

std::unique_ptr<WavSource> OpenOwnWavSource(const std::string& path) {
  const int fd = OpenRegularFile(path.c_str(), FileAccess::kRead);
  if (fd < 0) {
    NoteOpenFailure(path, "cannot be opened", errno);
    return nullptr;
  }
  OwnedFile file(fd);
  int code = 0;
  const int64_t length = FileLength(fd, &code);
  if (length < 0) {
    NoteFailure(path, "no length", code);
    return nullptr;
  }
  std::vector<uint8_t> header;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), kWavHeaderBound));
  try {
    header.resize(want);
  } catch (const std::bad_alloc&) {
    Note(path, "no memory for its header");
    return nullptr;
  }
  const FileAtResult read = ReadFileAt(fd, header.data(), want, 0);
  if (read.code != 0) {
    NoteFailure(path, "header not read", read.code);
    return nullptr;
  }
  WavFormat format;
  const WavVerdict verdict = ParseWavHeader(header.data(), static_cast<size_t>(read.bytes),
                                            static_cast<uint64_t>(length), &format);
  if (verdict != WavVerdict::kAccepted) {
    Note(path, WavVerdictText(verdict));
    return nullptr;
  }
  // The samples' buffer is made here, so that reads never allocate.
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(kFramesPerRead) * static_cast<size_t>(format.frameBytes));
  } catch (const std::bad_alloc&) {
    Note(path, "no memory");
    return nullptr;
  }
  auto* source = new (std::nothrow) OwnWavSource(fd, format, std::move(buffer));
  if (source == nullptr) {
    Note(path, "no memory");
    return nullptr;
  }
  file.Release();  // the source's from here
  return std::unique_ptr<WavSource>(source);
}

std::unique_ptr<WavSink> OpenOwnWavSink(const std::string& path) {
  const int fd = OpenRegularFile(path.c_str(), FileAccess::kRewrite);
  if (fd < 0) {
    NoteOpenFailure(path, "cannot be opened for writing", errno);
    return nullptr;
  }
  std::unique_ptr<OwnWavSink> sink(new (std::nothrow) OwnWavSink(fd, path));
  if (!sink) {
    CloseFile(fd);
    Note(path, "no memory");
    return nullptr;
  }
  if (!sink->Start()) return nullptr;
  return sink;
}

}  // namespace audiolink
