/*
 * Decodes fuzzer bytes into a frame, and writes such bytes for seed inputs. Both sides treat the
 * input part of a FitFrame as one flat array of floats. decode_frame_input holds that array twice:
 * base stays as the chosen frame had it, for values defined relative to it, while current takes
 * the changes and is copied back at the end. All reads go through one ByteReader, so the order of
 * the calls is the format, and FrameInputWriter has to be called in that same order.
 */
#include "frame_input.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace facefit::fuzz {
namespace {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  // Missing bytes read as 0, so a truncated record still decodes to something.
  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
  // The braces fix the order of the four calls from left to right. Bytes past the end come in as
  // 0, so a cut-off float still has a value.
  float raw_float() {
    std::uint8_t bytes[4] = {byte(), byte(), byte(), byte()};
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// The input part of a FitFrame (everything before pose) as one array of floats.
struct InputFloats {
  float values[kInputFloatCount];

  explicit InputFloats(const FitFrame& frame) {
    // The 250 floats must fill the 1000 bytes before pose exactly; a field added there stops the
    // build until kInputFloatCount follows.
    static_assert(offsetof(FitFrame, pose) == sizeof values, "the inputs end where pose starts");
    std::memcpy(values, &frame, sizeof values);
  }
  void store(FitFrame& frame) const { std::memcpy(&frame, values, sizeof values); }
  float& operator[](int index) { return values[index]; }
  float operator[](int index) const { return values[index]; }
};

float nan_with_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The scaled and nudged kinds start from base_value, so repeated edits of a field do not add up,
// while copy_field sees earlier edits. With no bytes left the kind reads as 0, so a field byte at
// the very end of the input sets a quiet NaN.
float read_value(ByteReader& in, const InputFloats& current, float base_value) {
  using limits = std::numeric_limits<float>;
  const auto kind = static_cast<ValueKind>(in.byte() % static_cast<int>(ValueKind::count));
  switch (kind) {
    case ValueKind::quiet_nan:
      return limits::quiet_NaN();
    case ValueKind::signalling_nan: {
      static const std::uint32_t nans[] = {0x7f800001u, 0xffc00000u, 0x7fbfffffu, 0xff812345u};
      return nan_with_bits(nans[in.byte() % 4]);
    }
    case ValueKind::plus_infinity:
      return limits::infinity();
    case ValueKind::minus_infinity:
      return -limits::infinity();
    case ValueKind::largest:
      return limits::max();
    case ValueKind::minus_largest:
      return -limits::max();
    case ValueKind::smallest_normal:
      return limits::min();
    case ValueKind::smallest_subnormal:
      return limits::denorm_min();
    case ValueKind::minus_smallest_subnormal:
      return -limits::denorm_min();
    case ValueKind::plus_zero:
      return 0.0f;
    case ValueKind::minus_zero:
      return -0.0f;
    case ValueKind::copy_field:
      return current[in.byte() % kInputFloatCount];
    case ValueKind::scaled:
      return std::ldexp(base_value, static_cast<int>(in.byte()) - 128);
    case ValueKind::nudged:
      return base_value + static_cast<float>(static_cast<int>(in.byte()) - 128) / 16.0f;
    case ValueKind::raw:
    case ValueKind::count:
      break;
  }
  return in.raw_float();
}

// Each round takes at least the field byte, so the loop ends with the input. Field bytes 250 to
// 255 wrap round to floats 0 to 5.
void apply_edits(ByteReader& in, InputFloats& current, const InputFloats& base) {
  while (!in.empty()) {
    const int field = in.byte() % kInputFloatCount;
    current[field] = read_value(in, current, base[field]);
  }
}

constexpr int kFirstPointFloat = 6;
constexpr int kPointCount = 122;

}  // namespace

FitFrame decode_frame_input(const std::uint8_t* data, std::size_t size,
                            const std::vector<FitFrame>& base_frames) {
  ByteReader in(data, size);
  const std::uint8_t selector = in.byte();
  // Byte 9 asks for base frame 2 and mode 1. base_frames must not be empty, as its size is the
  // divisor.
  FitFrame frame = base_frames[(selector / 4u) % base_frames.size()];
  const InputFloats base(frame);
  InputFloats current(frame);
  switch (selector % 4) {
    case 0:
      for (int field = 0; field < kInputFloatCount && !in.empty(); ++field) {
        current[field] = in.raw_float();
      }
      break;
    case 1:
      apply_edits(in, current, base);
      break;
    case 2: {
      const float x = read_value(in, current, base[kFirstPointFloat]);
      const float y = read_value(in, current, base[kFirstPointFloat + 1]);
      for (int point = 0; point < kPointCount; ++point) {
        current[kFirstPointFloat + 2 * point] = x;
        current[kFirstPointFloat + 2 * point + 1] = y;
      }
      apply_edits(in, current, base);
      break;
    }
    default: {
      // With 1 as its base, a scaled value is a pure power of two (byte 129 gives 2). The shifts
      // have base 0, so scaled gives 0 there and nudged gives -8 to 7.9375.
      const float scale = read_value(in, current, 1.0f);
      const float shift_x = read_value(in, current, 0.0f);
      const float shift_y = read_value(in, current, 0.0f);
      for (int point = 0; point < kPointCount; ++point) {
        const int x = kFirstPointFloat + 2 * point;
        current[x] = scale * base[x] + shift_x;
        current[x + 1] = scale * base[x + 1] + shift_y;
      }
      apply_edits(in, current, base);
      break;
    }
  }
  current.store(frame);
  return frame;
}

// The inverse of the decoder's split: base 2 and mode 1 become byte 9. Only bases 0 to 63 with
// modes 0 to 3 survive the cut to one byte.
FrameInputWriter::FrameInputWriter(int base_frame, int mode)
    : bytes_{static_cast<std::uint8_t>(base_frame * 4 + mode)} {}

FrameInputWriter& FrameInputWriter::raw_inputs(const FitFrame& frame) {
  const InputFloats inputs(frame);
  return raw_floats(inputs.values, kInputFloatCount);
}

FrameInputWriter& FrameInputWriter::raw_floats(const float* values, int count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(values);
  bytes_.insert(bytes_.end(), first, first + sizeof(float) * static_cast<std::size_t>(count));
  return *this;
}

FrameInputWriter& FrameInputWriter::field(int input_float) {
  bytes_.push_back(static_cast<std::uint8_t>(input_float));
  return *this;
}

// For kinds without further bytes. After copy_field, scaled or nudged the decoder would take the
// next record's first byte as the argument, so those need the overload below.
FrameInputWriter& FrameInputWriter::value(ValueKind kind) {
  bytes_.push_back(static_cast<std::uint8_t>(kind));
  return *this;
}

FrameInputWriter& FrameInputWriter::value(ValueKind kind, std::uint8_t argument) {
  bytes_.push_back(static_cast<std::uint8_t>(kind));
  bytes_.push_back(argument);
  return *this;
}

FrameInputWriter& FrameInputWriter::raw_value(float value) {
  bytes_.push_back(static_cast<std::uint8_t>(ValueKind::raw));
  return raw_floats(&value, 1);
}

}  // namespace facefit::fuzz
