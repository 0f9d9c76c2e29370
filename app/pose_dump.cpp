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

int WritePoseCsv(int model, const std::string& path) {
  std::vector<BONE_POSITION> bones;
  if (GetBonePositions(model, bones) != 0) {
    plat::LogAdd("ポーズファイル %s を書き出すモデルがありません\n", path.c_str());
    return -1;
  }
  std::string csv = "name,x,y,z\n";
  for (const BONE_POSITION& bone : bones) {
    csv += CsvField(plat::Cp932ToUtf8(bone.name));
    for (float value : {bone.position.x, bone.position.y, bone.position.z}) {
      csv += ',';
      csv += plat::FixedText(CsvNumber(value), kCsvDecimals);
    }
    csv += '\n';
  }
  if (plat::WriteWholeFile(path, csv.data(), csv.size()) != 0) {
    plat::LogAdd("ポーズファイル %s を保存できませんでした\n", path.c_str());
    return -1;
  }
  return 0;
}
