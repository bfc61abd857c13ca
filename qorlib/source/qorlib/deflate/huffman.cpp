#include "qorlib/deflate/huffman.h"

#include <algorithm>
#include <array>

#include "qorlib/deflate/constants.h"
#include "qorlib/internal/contract.h"

namespace qorlib::deflate {

namespace {

constexpr unsigned kMaxSymbols = kLitLenCodes;
constexpr unsigned kMaxNodes = 2 * kMaxSymbols + 1;

// A binary min-heap of tree nodes (1-based), with the nodes it has given up
// stored from the top of the same array downwards: their order decides the
// lengths after a repair.
class TreeHeap {
 public:
  TreeHeap(std::array<std::uint32_t, kMaxNodes>& freq, std::array<std::uint8_t, kMaxNodes>& depth)
      : freq_(freq), depth_(depth) {}

  void push(unsigned node) { heap_[++size_] = node; }
  unsigned size() const { return size_; }
  void heapify() {
    for (unsigned k = size_ / 2; k >= 1; --k) {
      siftDown(k);
    }
  }
  unsigned top() const { return heap_[1]; }
  unsigned popTop() {
    const unsigned node = heap_[1];
    heap_[1] = heap_[size_--];
    siftDown(1);
    return node;
  }
  void replaceTop(unsigned node) {
    heap_[1] = node;
    siftDown(1);
  }
  // Records a node that left the heap.
  void retire(unsigned node) { heap_[--retired_] = node; }
  // The retired nodes, the root first.
  std::span<const unsigned> retired() const {
    return std::span<const unsigned>(heap_).subspan(retired_);
  }

 private:
  bool lighter(unsigned n, unsigned m) const {
    return freq_[n] < freq_[m] || (freq_[n] == freq_[m] && depth_[n] <= depth_[m]);
  }

  void siftDown(unsigned k) {
    const unsigned v = heap_[k];
    for (unsigned j = 2 * k; j <= size_; j *= 2) {
      if (j < size_ && lighter(heap_[j + 1], heap_[j])) {
        ++j;
      }
      if (lighter(v, heap_[j])) {
        break;
      }
      heap_[k] = heap_[j];
      k = j;
    }
    heap_[k] = v;
  }

  std::array<std::uint32_t, kMaxNodes>& freq_;
  std::array<std::uint8_t, kMaxNodes>& depth_;
  std::array<unsigned, kMaxNodes> heap_{};
  unsigned size_ = 0;
  std::size_t retired_ = kMaxNodes;
};

// Gives every node its depth below the root, capped at `max_bits`, counts
// the leaves (symbols below `symbols_end`) per length, and returns how many
// nodes the cap cut.
int assignDepths(std::span<const unsigned> retired, std::span<const std::uint16_t> parent,
                 unsigned symbols_end, unsigned max_bits,
                 std::array<std::uint8_t, kMaxNodes>& node_len,
                 std::array<unsigned, kMaxCodeBits + 1>& per_length) {
  int overflow = 0;
  node_len[retired[0]] = 0;
  for (std::size_t i = 1; i < retired.size(); ++i) {
    const unsigned n = retired[i];
    unsigned bits = node_len[parent[n]] + 1u;
    if (bits > max_bits) {
      bits = max_bits;
      ++overflow;
    }
    node_len[n] = static_cast<std::uint8_t>(bits);
    if (n < symbols_end) {
      ++per_length[bits];
    }
  }
  return overflow;
}

// Brings the length counts back within the limit: each step moves a leaf
// from the deepest level with room one level down, beside a leaf lifted from
// the limit.  Then hands the lengths out again, longest first, to the leaves
// in the reverse of the order the heap gave them up.
void repairLengths(std::span<const unsigned> retired, unsigned symbols_end, unsigned max_bits,
                   int overflow, std::array<std::uint8_t, kMaxNodes>& node_len,
                   std::array<unsigned, kMaxCodeBits + 1>& per_length) {
  do {
    unsigned bits = max_bits - 1;
    while (per_length[bits] == 0) {
      --bits;
    }
    --per_length[bits];
    per_length[bits + 1] += 2;
    --per_length[max_bits];
    overflow -= 2;
  } while (overflow > 0);
  std::size_t h = retired.size();
  for (unsigned bits = max_bits; bits != 0; --bits) {
    for (unsigned n = per_length[bits]; n != 0;) {
      const unsigned m = retired[--h];
      if (m >= symbols_end) {
        continue;
      }
      node_len[m] = static_cast<std::uint8_t>(bits);
      --n;
    }
  }
}

}  // namespace

int buildCodeLengths(std::span<const std::uint32_t> freqs, unsigned max_bits,
                     std::span<std::uint8_t> lengths) {
  const auto elems = static_cast<unsigned>(freqs.size());
  QORLIB_EXPECTS(freqs.size() <= kMaxSymbols && lengths.size() == freqs.size() &&
                 max_bits <= kMaxCodeBits);
  std::array<std::uint32_t, kMaxNodes> freq{};
  std::array<std::uint8_t, kMaxNodes> depth{};
  std::array<std::uint16_t, kMaxNodes> parent{};
  std::array<std::uint8_t, kMaxNodes> node_len{};
  std::copy(freqs.begin(), freqs.end(), freq.begin());
  TreeHeap heap(freq, depth);
  unsigned symbols_end = 0;  // one past the highest symbol in the code
  for (unsigned n = 0; n < elems; ++n) {
    if (freq[n] != 0) {
      heap.push(n);
      symbols_end = n + 1;
    }
  }
  // A code needs two symbols; stand-ins of weight 1 are added, never used.
  while (heap.size() < 2) {
    const unsigned stand_in = symbols_end < 3 ? symbols_end++ : 0;
    heap.push(stand_in);
    freq[stand_in] = 1;
  }
  heap.heapify();
  unsigned node = elems;
  do {
    const unsigned n = heap.popTop();
    const unsigned m = heap.top();
    heap.retire(n);
    heap.retire(m);
    freq[node] = freq[n] + freq[m];
    depth[node] = static_cast<std::uint8_t>(std::max(depth[n], depth[m]) + 1);
    parent[n] = parent[m] = static_cast<std::uint16_t>(node);
    heap.replaceTop(node++);
  } while (heap.size() >= 2);
  heap.retire(heap.top());

  std::array<unsigned, kMaxCodeBits + 1> per_length{};
  const int overflow =
      assignDepths(heap.retired(), parent, symbols_end, max_bits, node_len, per_length);
  if (overflow > 0) {
    repairLengths(heap.retired(), symbols_end, max_bits, overflow, node_len, per_length);
  }
  for (unsigned n = 0; n < elems; ++n) {
    lengths[n] = n < symbols_end && freq[n] != 0 ? node_len[n] : 0;
  }
  return static_cast<int>(symbols_end) - 1;
}

void buildCodes(std::span<const std::uint8_t> lengths, int max_symbol,
                std::span<std::uint16_t> codes) {
  std::array<unsigned, kMaxCodeBits + 1> per_length{};
  for (int n = 0; n <= max_symbol; ++n) {
    ++per_length[lengths[static_cast<std::size_t>(n)]];
  }
  per_length[0] = 0;
  std::array<unsigned, kMaxCodeBits + 1> next{};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = (code + per_length[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int n = 0; n <= max_symbol; ++n) {
    const unsigned len = lengths[static_cast<std::size_t>(n)];
    if (len == 0) {
      continue;
    }
    unsigned value = next[len]++;
    unsigned reversed = 0;
    for (unsigned i = 0; i < len; ++i, value >>= 1) {
      reversed = (reversed << 1) | (value & 1);
    }
    codes[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(reversed);
  }
}

}  // namespace qorlib::deflate
