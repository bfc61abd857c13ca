// The floor of the benchmark: packing and unpacking whole files with nothing
// but zlib and the system calls that cannot be avoided.  Each input is read
// in one piece into a buffer of its size, packed with one compress2 call into
// the room a container's stream is given, behind the header, or unpacked with one inflate call into
// a buffer of exactly the header's uncompressed size, and written in one piece.
// The streaming floor unpacks in constant memory as plainly as zlib allows:
// reads of 1 MiB, inflate into 256 KiB, fwrite of each piece.
//
// Usage:
//   torva_bench_floor pack LEVEL OUTDIR FILE...
//   torva_bench_floor unpack OUTDIR FILE...
//   torva_bench_floor stream-unpack OUTDIR FILE...
// Each FILE's result goes to OUTDIR/<base name of FILE>, as torvatool writes
// it with --prefix OUTDIR/.  Many FILEs are handled in one process, which is
// the floor of a run over many small files.  The packed bytes equal
// torvatool's, so the benchmark can compare the two outputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The format's constants and byte order only: the floor calls none of the
// code it is the floor of.
#include "fail.h"
#include "qorlib/internal/torva_layout.h"
#include "qorlib/torva/header.h"

namespace {

using namespace qorlib::internal;
constexpr const auto& kMagic = qorlib::torva::TORVA_header::DEFAULTMAGIC;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, FreeDeleter>;

[[noreturn]] void failErrno(const std::string& what, const std::string& path) {
  fail(what + " " + path + ": " + std::strerror(errno));
}

// Uninitialised memory: the floor never pays for zeros it overwrites.
Block allocate(std::size_t size) {
  auto* memory = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (memory == nullptr) {
    fail("out of memory");
  }
  return Block(memory);
}

struct WholeFile {
  Block bytes;
  std::size_t size;
};

WholeFile readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failErrno("cannot open", path);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    failErrno("cannot inspect", path);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  Block bytes = allocate(size);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, bytes.get() + filled, size - filled);
    if (got <= 0) {
      failErrno("cannot read", path);
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {std::move(bytes), size};
}

void writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    failErrno("cannot create", path);
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote < 0) {
      failErrno("cannot write", path);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) {
    failErrno("cannot close", path);
  }
}

void pack(const std::string& input, const std::string& output, int level) {
  const WholeFile src = readWhole(input);
  const std::size_t n = src.size;
  uLongf length = compressDestinationSize(n);
  Block container = allocate(kHeaderSize + length);
  const int ret = compress2(container.get() + kHeaderSize, &length, src.bytes.get(), n, level);
  if (ret != Z_OK) {
    fail("compress2 failed on " + input);
  }
  std::copy(kMagic.begin(), kMagic.end(), container.get() + kMagicOffset);
  storeLittleEndian32(static_cast<std::uint32_t>(length), container.get() + kCompressedSizeOffset);
  storeLittleEndian32(static_cast<std::uint32_t>(n), container.get() + kUncompressedSizeOffset);
  writeWhole(output, container.get(), kHeaderSize + length);
}

void unpack(const std::string& input, const std::string& output) {
  const WholeFile src = readWhole(input);
  if (src.size < kHeaderSize ||
      !std::equal(kMagic.begin(), kMagic.end(), src.bytes.get() + kMagicOffset)) {
    fail("not a container: " + input);
  }
  const std::uint32_t compressed_size = loadLittleEndian32(src.bytes.get() + kCompressedSizeOffset);
  const std::uint32_t uncompressed_size =
      loadLittleEndian32(src.bytes.get() + kUncompressedSizeOffset);
  Block data = allocate(uncompressed_size);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    fail("inflateInit failed");
  }
  stream.next_in = src.bytes.get() + kHeaderSize;
  stream.avail_in =
      static_cast<uInt>(std::min<std::size_t>(compressed_size, src.size - kHeaderSize));
  stream.next_out = data.get();
  stream.avail_out = uncompressed_size;
  const int ret = inflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  inflateEnd(&stream);
  if (ret != Z_STREAM_END) {
    fail("inflate failed on " + input + " (the header's size must be exact)");
  }
  writeWhole(output, data.get(), produced);
}

// The plain streaming unpacker: no check of the header's sizes, the payload
// read 1 MiB at a time, the data written 256 KiB at a time.
void streamUnpack(const std::string& input, const std::string& output) {
  constexpr std::size_t kReadSize = std::size_t{1} << 20;
  constexpr std::size_t kWriteSize = std::size_t{256} << 10;
  std::FILE* in = std::fopen(input.c_str(), "rb");
  if (in == nullptr) {
    failErrno("cannot open", input);
  }
  std::uint8_t header[kHeaderSize];
  if (std::fread(header, 1, kHeaderSize, in) != kHeaderSize ||
      !std::equal(kMagic.begin(), kMagic.end(), header + kMagicOffset)) {
    fail("not a container: " + input);
  }
  std::uint32_t left = loadLittleEndian32(header + kCompressedSizeOffset);
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    failErrno("cannot create", output);
  }
  Block read_buffer = allocate(kReadSize);
  Block write_buffer = allocate(kWriteSize);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    fail("inflateInit failed");
  }
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      const std::size_t got =
          std::fread(read_buffer.get(), 1, std::min<std::size_t>(kReadSize, left), in);
      if (got == 0) {
        fail("payload cut short: " + input);
      }
      left -= static_cast<std::uint32_t>(got);
      stream.next_in = read_buffer.get();
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = write_buffer.get();
    stream.avail_out = kWriteSize;
    ret = inflate(&stream, Z_NO_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END) {
      fail("inflate failed on " + input);
    }
    const std::size_t produced = kWriteSize - stream.avail_out;
    if (std::fwrite(write_buffer.get(), 1, produced, out) != produced) {
      failErrno("cannot write", output);
    }
  }
  inflateEnd(&stream);
  std::fclose(in);
  if (std::fclose(out) != 0) {
    failErrno("cannot close", output);
  }
}

std::string outputFor(const std::string& outdir, std::string_view input) {
  const std::size_t slash = input.rfind('/');
  return outdir + "/" +
         std::string(slash == std::string_view::npos ? input : input.substr(slash + 1));
}

[[noreturn]] void usage() {
  fail(
      "usage: torva_bench_floor pack LEVEL OUTDIR FILE... | unpack OUTDIR FILE... | "
      "stream-unpack OUTDIR FILE...");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
  }
  const std::string_view mode = argv[1];
  if (mode == "pack" && argc >= 5) {
    const int level = std::atoi(argv[2]);
    for (int i = 4; i < argc; ++i) {
      pack(argv[i], outputFor(argv[3], argv[i]), level);
    }
  } else if ((mode == "unpack" || mode == "stream-unpack") && argc >= 4) {
    for (int i = 3; i < argc; ++i) {
      (mode == "unpack" ? unpack : streamUnpack)(argv[i], outputFor(argv[2], argv[i]));
    }
  } else {
    usage();
  }
  return 0;
}
