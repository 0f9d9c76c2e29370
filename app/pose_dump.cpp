/*
 * Builds comma-separated dumps and writes each in a single file write. WriteModelsCsv makes the
 * header and the model column and calls a CsvLinesFn for every model; WritePoseCsv plugs in
 * AppendPoseLines to give each bone's name and position.
 */
#include "app/pose_dump.h"

#include <cmath>
#include <vector>

#include "runtime/frame_positions.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/number_text.h"

std::string CsvField(const std::string& text) {
  // Text without a comma, quote, CR or LF goes out as it is; otherwise it is wrapped in quotes
  // with each quote doubled, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

double CsvNumber(float value) {
  // Below half of the sixth decimal the value would round to zero, so -0.0000003 gives 0.0 and no
  // minus sign is printed.
  return std::fabs(value) < 0.0000005f ? 0.0 : static_cast<double>(value);
}

int WriteModelsCsv(std::span<const int> models, const std::string& path, const char* columns,
                   CsvLinesFn lines, const char* no_model_line, const char* not_saved_line) {
  const bool numbered = models.size() > 1;
  std::string csv = std::string(numbered ? "model," : "") + columns + "\n";
  bool any = false;
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string model_field = numbered ? std::to_string(i) + "," : std::string();
    if (lines(models[i], model_field, csv) == 0) any = true;
  }
  // A model whose lines fail is skipped; nothing is written unless at least one model gave lines.
  if (!any) {
    plat::LogAdd(no_model_line, path.c_str());
    return -1;
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd(not_saved_line, path.c_str());
    return -1;
  }
  return 0;
}

namespace {

int AppendPoseLines(int model, const std::string& model_field, std::string& csv) {
  std::vector<BONE_POSITION> bones;
  if (GetBonePositions(model, bones) != 0) return -1;
  for (const BONE_POSITION& bone : bones) {
    csv += model_field;
    csv += CsvField(plat::Cp932ToUtf8(bone.name));
    for (float value : {bone.position.x, bone.position.y, bone.position.z}) {
      csv += ',';
      csv += plat::FixedText(CsvNumber(value), kCsvDecimals);
    }
    csv += '\n';
  }
  return 0;
}

}  // namespace

int WritePoseCsv(std::span<const int> models, const std::string& path) {
  return WriteModelsCsv(models, path, "name,x,y,z", AppendPoseLines,
                        "ポーズファイル %s を書き出すモデルがありません\n",
                        "ポーズファイル %s を保存できませんでした\n");
}
