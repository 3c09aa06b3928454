#include "synthesis/expression_names.h"

#include <array>

#include "synthesis/synthetic_face_model.h"

namespace facefit::tools {
namespace {

// In SyntheticExpression order.
constexpr std::array<const char*, kSyntheticExpressionEnd> kExpressionNames = {
    "eye_close_right",       // kEyeCloseRight
    "eye_close_left",        // kEyeCloseLeft
    "eye_wide_right",        // kEyeWideRight
    "eye_wide_left",         // kEyeWideLeft
    "eye_squint_right",      // kEyeSquintRight
    "eye_squint_left",       // kEyeSquintLeft
    "brow_down_right",       // kBrowDownRight
    "brow_down_left",        // kBrowDownLeft
    "brow_inner_up",         // kBrowInnerUp
    "brow_outer_up_right",   // kBrowOuterUpRight
    "brow_outer_up_left",    // kBrowOuterUpLeft
    "jaw_open",              // kJawOpen
    "jaw_forward",           // kJawForward
    "jaw_right",             // kJawRight
    "jaw_left",              // kJawLeft
    "mouth_smile_right",     // kMouthSmileRight
    "mouth_smile_left",      // kMouthSmileLeft
    "mouth_frown_right",     // kMouthFrownRight
    "mouth_frown_left",      // kMouthFrownLeft
    "mouth_dimple_right",    // kMouthDimpleRight
    "mouth_dimple_left",     // kMouthDimpleLeft
    "mouth_stretch_right",   // kMouthStretchRight
    "mouth_stretch_left",    // kMouthStretchLeft
    "mouth_pucker",          // kMouthPucker
    "mouth_funnel",          // kMouthFunnel
    "mouth_shift_right",     // kMouthShiftRight
    "mouth_shift_left",      // kMouthShiftLeft
    "mouth_roll_upper",      // kMouthRollUpper
    "mouth_roll_lower",      // kMouthRollLower
    "mouth_shrug_upper",     // kMouthShrugUpper
    "mouth_shrug_lower",     // kMouthShrugLower
    "mouth_press_right",     // kMouthPressRight
    "mouth_press_left",      // kMouthPressLeft
    "upper_lip_up_right",    // kUpperLipUpRight
    "upper_lip_up_left",     // kUpperLipUpLeft
    "lower_lip_down_right",  // kLowerLipDownRight
    "lower_lip_down_left",   // kLowerLipDownLeft
    "cheek_puff",            // kCheekPuff
    "cheek_squint_right",    // kCheekSquintRight
    "cheek_squint_left",     // kCheekSquintLeft
    "nose_sneer_right",      // kNoseSneerRight
    "nose_sneer_left",       // kNoseSneerLeft
    "eyes_look_right",       // kEyesLookRight
    "eyes_look_left",        // kEyesLookLeft
    "eyes_look_up",          // kEyesLookUp
    "eyes_look_down",        // kEyesLookDown
    "lips_apart",            // kLipsApart
    "nostril_flare",         // kNostrilFlare
};

}  // namespace

std::string synthetic_expression_name(int index) {
  if (index < 0 || index >= kSyntheticExpressionEnd) {
    return "expression_" + std::to_string(index);
  }
  return kExpressionNames[static_cast<std::size_t>(index)];
}

std::vector<std::string> synthetic_expression_names() {
  return {kExpressionNames.begin(), kExpressionNames.end()};
}

}  // namespace facefit::tools
