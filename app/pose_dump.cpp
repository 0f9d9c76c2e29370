#include "app/pose_dump.h"

#include <cmath>
#include <vector>

#include "runtime/frame_positions.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/number_text.h"

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

double CsvNumber(float value) {
  return std::fabs(value) < 0.0000005f ? 0.0 : static_cast<double>(value);
}

std::string CsvHeader(std::span<const int> models, const char* columns) {
  return std::string(models.size() > 1 ? "model," : "") + columns + "\n";
}

std::string CsvModelField(std::span<const int> models, size_t index) {
  return models.size() > 1 ? std::to_string(index) + "," : std::string();
}

namespace {

// The bone lines of one model; -1 when it has no bones to give.
int AppendPoseLines(std::span<const int> models, size_t index, std::string& csv) {
  std::vector<BONE_POSITION> bones;
  if (GetBonePositions(models[index], bones) != 0) return -1;
  const std::string model_field = CsvModelField(models, index);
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
  std::string csv = CsvHeader(models, "name,x,y,z");
  bool any = false;
  for (size_t i = 0; i < models.size(); ++i) {
    if (AppendPoseLines(models, i, csv) == 0) any = true;
  }
  if (!any) {
    plat::LogAdd("ポーズファイル %s を書き出すモデルがありません\n", path.c_str());
    return -1;
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd("ポーズファイル %s を保存できませんでした\n", path.c_str());
    return -1;
  }
  return 0;
}
