/*
 * Serialises a face model into one byte buffer and can put that buffer on disk. Seven integers
 * come first, since their sizes let a reader step through the float and record blocks that follow
 * without separators; later blocks carry their count directly in front. The order of the put calls
 * is therefore the file layout.
 */
#include "synthesis/model_file_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "expressions/model_expression_names.h"

namespace facefit::tools {
namespace {

class ByteWriter {
 public:
  void put_int(std::int32_t value) { put_raw(&value, sizeof value); }
  void put_raw(const void* bytes, std::size_t count) {
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    out_.insert(out_.end(), first, first + count);
  }
  // Copies the storage as it lies, so a matrix goes out in its own storage order, which is column
  // by column for Eigen's default.
  template <typename Dense>
  void put_dense(const Dense& values) {
    put_raw(values.data(), sizeof(float) * static_cast<std::size_t>(values.size()));
  }
  // Needs a record type that can be copied byte for byte; padding inside it would land in the
  // file.
  template <typename Record>
  void put_records(const std::vector<Record>& records) {
    put_raw(records.data(), sizeof(Record) * records.size());
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> encode_face_model(const FaceModel& model,
                                            const ModelFileOptions& options) {
  const bool has_pairs = !model.aux_vertex_pairs.empty();
  ByteWriter out;
  out.put_int(options.format);
  out.put_int(model.vertex_count());
  out.put_int(static_cast<std::int32_t>(model.triangles.size()));
  // Zero exactly when there are no pairs: a flag of 0 with pairs present is replaced by 1, and a
  // flag of 5 without pairs is written as 0.
  out.put_int(has_pairs ? (options.aux_pair_flag != 0 ? options.aux_pair_flag : 1) : 0);
  out.put_int(static_cast<std::int32_t>(model.identity_basis.cols()));
  out.put_int(static_cast<std::int32_t>(model.expression_basis.cols()));
  out.put_int(static_cast<std::int32_t>(model.aux_vertex_matrix.cols()));
  out.put_dense(model.mean_shape);
  out.put_dense(model.identity_basis);
  out.put_dense(model.expression_basis);
  out.put_dense(model.aux_vertex_matrix);
  out.put_records(model.triangles);
  out.put_records(model.aux_vertex_pairs);
  out.put_int(static_cast<std::int32_t>(model.fixed_bindings.size()));
  out.put_records(model.fixed_bindings);
  out.put_int(static_cast<std::int32_t>(model.contour_candidates.size()));
  for (const ContourCandidates& list : model.contour_candidates) {
    out.put_int(static_cast<std::int32_t>(list.size()));
    out.put_records(list);
  }
  out.put_int(static_cast<std::int32_t>(model.aux_basis.cols()));
  // With zero columns the count stands alone and aux_mean is left out too.
  if (model.aux_basis.cols() != 0) {
    out.put_dense(model.aux_mean);
    out.put_dense(model.aux_basis);
  }
  if (!options.expression_names.empty()) {
    if (static_cast<Eigen::Index>(options.expression_names.size()) !=
        model.expression_basis.cols()) {
      throw std::invalid_argument("the model has " + std::to_string(model.expression_basis.cols()) +
                                  " expression columns and " +
                                  std::to_string(options.expression_names.size()) + " names");
    }
    const std::vector<std::uint8_t> names = encode_expression_names(options.expression_names);
    out.put_raw(names.data(), names.size());
  }
  return out.take();
}

void write_face_model(const std::string& path, const FaceModel& model,
                      const ModelFileOptions& options) {
  // Encoding comes before opening, so rejected names throw while an existing file at the path is
  // still intact; opening with wb truncates it.
  const std::vector<std::uint8_t> bytes = encode_face_model(model, options);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot open for writing: " + std::strerror(errno));
  }
  // The flush pushes buffered bytes out here, where an error can still become an exception.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fflush(file.get()) != 0) {
    throw std::runtime_error(path + ": write failed: " + std::strerror(errno));
  }
}

}  // namespace facefit::tools
