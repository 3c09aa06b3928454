#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "facefit.h"

namespace facefit::fuzz {

// How the frame fuzzer turns bytes into a FitFrame. Random bytes read as floats are almost never
// the values that break numeric code, so the input is a small program over a valid frame
// instead: the first byte picks a base frame and a mode, the rest edits it with values drawn
// mostly from a table of special ones (NaN, infinities, the float limits, subnormals, signed
// zeros, copies of other fields).
//
//   byte 0: base frame (byte / 4 modulo the number of base frames) and mode (byte % 4):
//     0 raw:     the following bytes overwrite the input floats (intrinsics, then points) in
//                order, little-endian; fields past the end of the input keep the base values.
//     1 edits:   records of <field byte> <value>: field byte % 250 is the input float to set
//                (0..5 the reserved floats and intrinsics, 6.. the point coordinates).
//     2 uniform: <value x> <value y>: every point becomes (x, y), then edits as in mode 1.
//     3 affine:  <scale> <shift x> <shift y>: every point p becomes scale * p + shift, then
//                edits as in mode 1.
//   <value>: a kind byte, then for some kinds more bytes (see ValueKind).
enum class ValueKind : std::uint8_t {
  quiet_nan,
  signalling_nan,  // and NaNs with a payload and the sign bit set
  plus_infinity,
  minus_infinity,
  largest,  // FLT_MAX
  minus_largest,
  smallest_normal,  // FLT_MIN
  smallest_subnormal,
  minus_smallest_subnormal,
  plus_zero,
  minus_zero,
  copy_field,  // + 1 byte: the current value of another input float
  scaled,      // + 1 byte k: the base value times 2^(k - 128)
  nudged,      // + 1 byte d: the base value plus (d - 128) / 16
  raw,         // + 4 bytes: little-endian float
  count
};

constexpr int kInputFloatCount = 250;  // reserved0, reserved1, fx, fy, cx, cy, 244 coordinates

FitFrame decode_frame_input(const std::uint8_t* data, std::size_t size,
                            const std::vector<FitFrame>& base_frames);

// Builders for seed inputs, in the format above.
class FrameInputWriter {
 public:
  FrameInputWriter(int base_frame, int mode);
  // The frame's 250 input floats, for mode 0.
  FrameInputWriter& raw_inputs(const FitFrame& frame);
  FrameInputWriter& raw_floats(const float* values, int count);
  FrameInputWriter& field(int input_float);
  FrameInputWriter& value(ValueKind kind);
  FrameInputWriter& value(ValueKind kind, std::uint8_t argument);
  FrameInputWriter& raw_value(float value);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace facefit::fuzz
