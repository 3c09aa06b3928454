/*
 * Adds the inspect subcommand, which describes a model file and tells through the exit status
 * whether it can be fitted. inspect_model_file gathers everything into one Inspection, without
 * printing; print_text or print_json then shows it. Only after that does run_inspect turn a
 * rejection or a broken contract into a CommandError. A file that cannot be opened is the
 * exception: it throws before there is anything to print.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/printable_text.h"
#include "cli/standard_output.h"
#include "expressions/model_expression_names.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "report/triangle_indices.h"

// facefit inspect [--json] M.bin
//
// Exit status: 0 for a model a fitter can use; 1 when the file cannot be read or the loader
// rejects it; 2 when the loader accepts it but it breaks the fitter's contract. The inspection
// is printed in every case; the reason is also the one line on stderr.
namespace facefit::cli {
namespace {

// Handed to CommandError as its exit status, which main returns to the shell.
constexpr int kExitNotAModel = 1;
constexpr int kExitContractBroken = 2;

struct InspectOptions {
  std::string model_path;
  bool json = false;
};

// All that is known of one file. The members after `model` are filled in only when the loader
// accepted it, so an empty contract_violation means "contract met" only together with a non-null
// model.
struct Inspection {
  // Stays 0 when the size cannot be found out, as for a stream that cannot seek.
  std::uint64_t file_size = 0;
  ModelLoadReport report;
  std::shared_ptr<const FaceModel> model;  // null when the loader rejected the file
  std::optional<std::string> contract_violation;
  std::optional<std::string> triangle_problem;    // the fit does not read triangles; pictures do
  tools::StoredExpressionNames expression_names;  // what follows the last block
};

// Rows of the block table: the seven header fields as one row, each contour list's count and
// records together as one row for all lists, every other block as the loader read it.
std::vector<ModelFileBlock> block_rows(const std::vector<ModelFileBlock>& blocks) {
  // These have to match the names the loader gives its header blocks; a field whose name is not
  // found here gets a row of its own.
  static const char* const kHeaderFields[] = {
      "format",         "vertex_count",     "triangle_count",  "aux_pair_flag",
      "identity_count", "expression_count", "aux_column_count"};
  const auto is_header = [](const std::string& name) {
    return std::find(std::begin(kHeaderFields), std::end(kHeaderFields), name) !=
           std::end(kHeaderFields);
  };
  // Both names map to one row name, so that the counts and records of successive lists fall into
  // the same group.
  const auto is_contour_list = [](const std::string& name) {
    return name == "candidate_count" || name == "contour candidates";
  };
  std::vector<ModelFileBlock> rows;
  // Row name of the last row pushed, against which the next block is compared.
  std::string group;
  for (const ModelFileBlock& block : blocks) {
    const std::string row_name = is_header(block.name)         ? "header"
                                 : is_contour_list(block.name) ? "contour lists"
                                                               : block.name;
    // Only these two groups merge; other neighbouring blocks of equal name keep separate rows. For
    // two lists with a count of 4 bytes at offset 1000, records of 24, a count of 4 and records of
    // 36, the result is one row at offset 1000 with 68 bytes.
    if (!rows.empty() && row_name == group && (group == "header" || group == "contour lists")) {
      rows.back().size += block.size;
      continue;
    }
    // The row keeps the offset of its first block; later members of a group add only to the size.
    rows.push_back({row_name, block.offset, block.size});
    group = row_name;
  }
  return rows;
}

// A file the loader rejects is still returned, with a null model and the loader's report, because
// the header and blocks read so far are worth showing.
Inspection inspect_model_file(const std::string& path) {
  // fclose as the deleter closes the file on every way out, exceptions included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw CommandError(printable_text(path) + ": cannot open: " + std::strerror(errno),
                       kExitNotAModel);
  }
  Inspection inspection;
  // Seeking to the end gives the size, and the rewind puts the stream back at byte 0, where the
  // loader has to start.
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    // ftell returns -1 on failure, which would become a huge number if cast to unsigned.
    inspection.file_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    std::rewind(file.get());
  }
  inspection.model = load_face_model(file.get(), &inspection.report);
  // The checks dereference the model, so they are skipped for a rejected file. The names come
  // last, read from the same open stream, and need the column count of the loaded basis.
  if (inspection.model) {
    inspection.contract_violation = model_contract_violation(*inspection.model);
    inspection.triangle_problem = tools::triangle_index_problem(*inspection.model);
    inspection.expression_names = tools::read_expression_names(
        file.get(), static_cast<std::int32_t>(inspection.model->expression_basis.cols()));
  }
  return inspection;
}

// Lists of 3, 5 and 4 candidates give "3 to 5 candidates per list".
std::string candidate_range(const FaceModel& model) {
  // front() below needs at least one list.
  if (model.contour_candidates.empty()) {
    return "no lists";
  }
  std::size_t fewest = model.contour_candidates.front().size();
  std::size_t most = fewest;
  for (const ContourCandidates& list : model.contour_candidates) {
    fewest = std::min(fewest, list.size());
    most = std::max(most, list.size());
  }
  return std::to_string(fewest) + " to " + std::to_string(most) + " candidates per list";
}

// "48 named: browDownLeft, ...", "none stored" or "damaged: <why>".
std::string expression_names_line(const tools::StoredExpressionNames& stored) {
  // Damage is tested first, since otherwise damaged names that came back empty would be shown as
  // "none stored".
  if (stored.damage) {
    return "damaged: " + *stored.damage +
           "; the fit does not read them, but the commands refuse "
           "this model";
  }
  if (stored.names.empty()) {
    return "none stored (reports call the columns expression_0, expression_1, ...)";
  }
  std::string line;
  // Counts the columns that have a name, while the total also includes the unnamed ones:
  // {"jawOpen", "", "eyeBlinkLeft"} gives "2 of 3 named: jawOpen, eyeBlinkLeft".
  int named = 0;
  for (const std::string& name : stored.names) {
    if (!name.empty()) {
      line += (named++ == 0 ? "" : ", ") + name;
    }
  }
  return std::to_string(named) + " of " + std::to_string(stored.names.size()) + " named: " + line;
}

// The size, header and block table come from the load report and are printed for a rejected file
// too; everything below them needs the model.
void print_text(const std::string& path, const Inspection& inspection) {
  const ModelLoadReport& report = inspection.report;
  const ModelFileHeader& header = report.header;
  // The casts match %llu on platforms where std::uint64_t is unsigned long rather than unsigned
  // long long.
  std::printf("%s: %llu bytes, %llu read by the loader\n", printable_text(path).c_str(),
              static_cast<unsigned long long>(inspection.file_size),
              static_cast<unsigned long long>(report.bytes_read));
  std::printf("header\n");
  const std::pair<const char*, std::int32_t> fields[] = {
      {"format", header.format},
      {"vertex_count", header.vertex_count},
      {"triangle_count", header.triangle_count},
      {"aux_pair_flag", header.aux_pair_flag},
      {"identity_count", header.identity_count},
      {"expression_count", header.expression_count},
      {"aux_column_count", header.aux_column_count}};
  for (const auto& [name, value] : fields) {
    std::printf("  %-20s %d\n", name, value);
  }
  std::printf("blocks %27s %12s\n", "offset", "bytes");
  for (const ModelFileBlock& row : block_rows(report.blocks)) {
    std::printf("  %-20s %12llu %12llu\n", row.name.c_str(),
                static_cast<unsigned long long>(row.offset),
                static_cast<unsigned long long>(row.size));
  }
  // Must come before the dereference below: a rejected file has no model and ends with the
  // loader's reason.
  if (!inspection.model) {
    std::printf("loader: rejected: %s\n", report.rejection.c_str());
    return;
  }
  const FaceModel& model = *inspection.model;
  std::printf("landmarks\n");
  std::printf("  %-20s %zu\n", "fixed bindings", model.fixed_bindings.size());
  std::printf("  %-20s %zu, %s\n", "contour lists", model.contour_candidates.size(),
              candidate_range(model).c_str());
  std::printf("expression names: %s\n", expression_names_line(inspection.expression_names).c_str());
  // A triangle problem does not break the contract, so this line can be followed by "contract:
  // met".
  if (inspection.triangle_problem) {
    std::printf(
        "triangles: %s; the fit does not read them, but fit --svg and --obj refuse this "
        "model\n",
        inspection.triangle_problem->c_str());
  }
  if (inspection.contract_violation) {
    std::printf("contract: broken: %s\n", inspection.contract_violation->c_str());
  } else {
    std::printf("contract: met, a fitter can use this model\n");
  }
}

// Unlike the text table, this lists each block as the loader recorded it, without merging.
// ordered_json keeps the keys in the order they are inserted here.
void print_json(const std::string& path, const Inspection& inspection) {
  const ModelLoadReport& report = inspection.report;
  const ModelFileHeader& header = report.header;
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const ModelFileBlock& block : report.blocks) {
    blocks.push_back({{"name", block.name}, {"offset", block.offset}, {"size", block.size}});
  }
  // A default-constructed json value is null, so loader_rejection is null when the loader gave no
  // reason.
  nlohmann::ordered_json json = {
      {"file", printable_text(path)},
      {"file_size", inspection.file_size},
      {"bytes_read", report.bytes_read},
      {"header",
       {{"format", header.format},
        {"vertex_count", header.vertex_count},
        {"triangle_count", header.triangle_count},
        {"aux_pair_flag", header.aux_pair_flag},
        {"identity_count", header.identity_count},
        {"expression_count", header.expression_count},
        {"aux_column_count", header.aux_column_count}}},
      {"blocks", blocks},
      {"loader_rejection", report.rejection.empty() ? nlohmann::ordered_json()
                                                    : nlohmann::ordered_json(report.rejection)}};
  // For a rejected file these keys are missing altogether, whereas null under contract_violation,
  // triangle_problem or expression_names_damage means that the check ran and found nothing.
  if (inspection.model) {
    const FaceModel& model = *inspection.model;
    nlohmann::ordered_json candidate_counts = nlohmann::ordered_json::array();
    for (const ContourCandidates& list : model.contour_candidates) {
      candidate_counts.push_back(list.size());
    }
    json["fixed_binding_count"] = model.fixed_bindings.size();
    json["contour_list_count"] = model.contour_candidates.size();
    json["contour_candidate_counts"] = candidate_counts;
    json["contract_violation"] = inspection.contract_violation
                                     ? nlohmann::ordered_json(*inspection.contract_violation)
                                     : nlohmann::ordered_json();
    json["triangle_problem"] = inspection.triangle_problem
                                   ? nlohmann::ordered_json(*inspection.triangle_problem)
                                   : nlohmann::ordered_json();
    // Unnamed columns stay in the array as empty strings, which keeps every name at its position;
    // null stands for no names at all.
    const tools::StoredExpressionNames& stored = inspection.expression_names;
    json["expression_names"] =
        stored.names.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(stored.names);
    json["expression_names_damage"] =
        stored.damage ? nlohmann::ordered_json(*stored.damage) : nlohmann::ordered_json();
  }
  // Written for rejected files as well, as false. Triangle problems and damaged names do not
  // count, so a model with only those is still reported as true.
  json["fittable"] = inspection.model && !inspection.contract_violation;
  write_stdout(json.dump(2) + "\n");
}

// Prints first and throws afterwards, so that the inspection is not lost when the exit status is 1
// or 2.
void run_inspect(const InspectOptions& options) {
  const Inspection inspection = inspect_model_file(options.model_path);
  if (options.json) {
    print_json(options.model_path, inspection);
  } else {
    print_text(options.model_path, inspection);
  }
  // Pushes the inspection out before the throw, so it comes ahead of the line main writes to
  // stderr, and a failure to write it surfaces here.
  flush_stdout();
  // The null model is tested first because contract_violation is empty for a rejected file and
  // would let it end with status 0.
  if (!inspection.model) {
    throw CommandError(printable_text(options.model_path) +
                           ": not a face model file: " + inspection.report.rejection,
                       kExitNotAModel);
  }
  if (inspection.contract_violation) {
    throw CommandError(printable_text(options.model_path) +
                           ": the model cannot be fitted: " + *inspection.contract_violation,
                       kExitContractBroken);
  }
}

}  // namespace

void add_inspect_command(CLI::App& app) {
  // Shared with the callback, since parsing writes to these fields after this function has
  // returned.
  auto options = std::make_shared<InspectOptions>();
  CLI::App* command = app.add_subcommand(
      "inspect",
      "Show a model file's header, blocks and landmark lists, and whether a fitter can use it "
      "(exit 0: yes, 1: not a model file, 2: the fitter's contract is broken).");
  command->add_flag("--json", options->json, "Print the inspection as JSON");
  command->add_option("model", options->model_path, "Model file to inspect")
      ->required()
      ->type_name("M.bin");
  command->callback([options] { run_inspect(*options); });
}

}  // namespace facefit::cli
