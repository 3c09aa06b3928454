/*
 * Damages a valid small model in one way per case and checks that the damage is noticed, both by
 * model_contract_violation in memory and by FIT_EXP_Create on the same model written to a file.
 * The checkers return an optional whose value means refusal. Further tests show what the contract
 * leaves out, namely surplus entries and unread blocks, and that the header's counts can be judged
 * without a body.
 */
#include "model/model_contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "facefit.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit {
namespace {

// break_model edits a freshly built valid model, so a refusal can only come from that one change.
struct ContractCase {
  const char* name;
  std::function<void(FaceModel&)> break_model;
};

void PrintTo(const ContractCase& contract, std::ostream* out) {
  *out << contract.name;
}

class ModelContractTest : public ::testing::TestWithParam<ContractCase> {};

// Each broken model is refused by the checker and by FIT_EXP_Create, which leaves the caller's
// handle variable null rather than holding a fitter that would read outside the model.
TEST_P(ModelContractTest, BrokenModelIsRefused) {
  FaceModel model = testing::small_fitting_model();
  GetParam().break_model(model);
  EXPECT_TRUE(model_contract_violation(model).has_value());

  testing::TemporaryFile file(tools::encode_face_model(model));
  // A non-null value that serves only as a marker. If FIT_EXP_Create returned without writing the
  // handle, it would still hold this address and the null check would fail.
  auto* sentinel = reinterpret_cast<FitHandle>(&model);
  FitHandle handle = sentinel;
  EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_ERROR_INVALID_MODEL);
  EXPECT_EQ(handle, nullptr);
}

// Valid vertex indices run from 0 to kVertices - 1, so kVertices itself is the smallest index that
// is too large. It must come from the same default model that the test breaks.
const std::int32_t kVertices = testing::small_fitting_model().vertex_count();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The count cases fall one short of the 100 identity columns, 48 expression columns, 80 fixed
// bindings and 37 contour lists, or drop the expression columns altogether. Several value cases
// damage the last entry, such as binding 79 or the back of list 36, so a scan that stops early is
// caught.
INSTANTIATE_TEST_SUITE_P(
    Violations, ModelContractTest,
    ::testing::Values(
        ContractCase{
            "identity_99",
            [](FaceModel& m) { m.identity_basis.conservativeResize(Eigen::NoChange, 99); }},
        ContractCase{
            "expression_47",
            [](FaceModel& m) { m.expression_basis.conservativeResize(Eigen::NoChange, 47); }},
        ContractCase{"no_expression",
                     [](FaceModel& m) { m.expression_basis.resize(m.mean_shape.size(), 0); }},
        ContractCase{"bindings_79", [](FaceModel& m) { m.fixed_bindings.resize(79); }},
        ContractCase{"lists_36", [](FaceModel& m) { m.contour_candidates.resize(36); }},
        ContractCase{"binding_index_V", [](FaceModel& m) { m.fixed_bindings[79].i2 = kVertices; }},
        ContractCase{"binding_index_negative", [](FaceModel& m) { m.fixed_bindings[0].i0 = -1; }},
        ContractCase{"candidate_index_V",
                     [](FaceModel& m) { m.contour_candidates[36].back().i1 = kVertices; }},
        ContractCase{"nan_in_mean_shape", [](FaceModel& m) { m.mean_shape[7] = kNaN; }},
        ContractCase{"infinity_in_identity_basis",
                     [](FaceModel& m) { m.identity_basis(3, 99) = -kInf; }},
        ContractCase{"nan_in_expression_basis",
                     [](FaceModel& m) { m.expression_basis(0, 0) = kNaN; }},
        ContractCase{"nan_u_of_a_fixed_binding",
                     [](FaceModel& m) { m.fixed_bindings[79].u = kNaN; }},
        ContractCase{"infinite_v_of_a_contour_candidate",
                     [](FaceModel& m) { m.contour_candidates[5].back().v = kInf; }}),
    [](const auto& info) { return info.param.name; });

// The unmodified model is checked first, so the final result shows that the additions made no
// difference. The extra binding lands at index 80 and the extra list at index 37, each just past
// the range the contract covers.
TEST(ModelContract, ExtraListsAndBindingsAreNeverRead) {
  FaceModel model = testing::small_fitting_model();
  EXPECT_FALSE(model_contract_violation(model).has_value());
  model.fixed_bindings.push_back({kNaN, 0.0f, -7, 99999, 0});
  model.contour_candidates.push_back({{0.0f, kInf, 99999, -1, 0}});
  // Blocks the fit never reads may hold anything.
  model.aux_mean = Eigen::VectorXf::Constant(model.mean_shape.size(), kNaN);
  EXPECT_FALSE(model_contract_violation(model).has_value());
}

// What the header alone decides: the mesh size and the coefficient counts, the same numbers the
// whole-model check demands.
TEST(ModelContract, HeaderAloneRefusesWrongCounts) {
  // The fields are the format, the vertex, triangle and vertex-pair fields, the identity and
  // expression counts, and the aux column count. Each refused header below changes one of them.
  const ModelFileHeader fittable{0, 6, 0, 0, 100, 48, 0};
  EXPECT_FALSE(header_contract_violation(fittable).has_value());
  // The names differ in length, but std::pair deduces const char* for each, which gives the braced
  // list the single element type it needs.
  for (const auto& [name, header] :
       {std::pair{"no vertices", ModelFileHeader{0, 0, 0, 0, 100, 48, 0}},
        std::pair{"identity 99", ModelFileHeader{0, 6, 0, 0, 99, 48, 0}},
        std::pair{"expression 0", ModelFileHeader{0, 6, 0, 0, 100, 0, 0}}}) {
    EXPECT_TRUE(header_contract_violation(header).has_value()) << name;
  }
}

// A default-constructed model has an empty mean shape, so the checker must refuse it without
// relying on any element being there.
TEST(ModelContract, EmptyMeshIsRefused) {
  FaceModel model;
  EXPECT_TRUE(model_contract_violation(model).has_value());
}

}  // namespace
}  // namespace facefit
