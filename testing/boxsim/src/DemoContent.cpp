// Demo content for `make run`: one account and a box with folders, pictures, music, videos and
// documents, all generated here at start (nothing binary is stored in the repository).

#include "boxsim/BoxSim.h"

#include "Pictures.h"

#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace boxsim {

namespace {

// Writes the low byte first, as RIFF files require: 0x1234 becomes 34 12.
void put16(std::string &out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
// Same byte order for four bytes, whatever the host's own order is: 1 becomes 01 00 00 00.
void put32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
// Overwrites bytes in place and never grows the string, so at + 3 must already lie inside it.
void patch32(std::string &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string jpeg(const QImage &image, int quality = 90) { return encodePicture(image, "jpg", quality); }

QImage scene(int width, int height, int seed) { return scenePicture(width, height, seed); }

// 16-bit mono PCM: a short tune of sine notes.
std::string wav(double seconds, int seed) {
  const int rate = 22050;
  const int samples = static_cast<int>(seconds * rate);
  static const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
  std::string out = "RIFF";
  // The RIFF size counts everything after this field: 4 bytes for "WAVE", 24 for the fmt chunk and
  // 8 for the data header make 36, plus two bytes per sample.
  put32(out, 36 + samples * 2);
  out += "WAVEfmt ";
  put32(out, 16);
  // Format 1 is PCM and the next 1 is the channel count. One 16-bit channel takes two bytes per
  // sample, hence the byte rate of rate * 2 and the block size of 2 below.
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, samples * 2);
  // A note lasts a quarter of a second, 22050 / 4 = 5512 samples.
  const int noteLength = rate / 4;
  for (int i = 0; i < samples; ++i) {
    // The tune starts at index seed and moves seed + 3 places per note, wrapping at the eight
    // entries of scale. Seed 0 plays 0, 3, 6, 1, 4, 7, 2, 5; seed 1 steps by 4 and alternates
    // between 1 and 5.
    int note = (i / noteLength * (seed + 3) + seed) % 8;
    double phase = (i % noteLength) / static_cast<double>(noteLength);
    // Volume rises over the first twentieth of a note and fades to zero by its end, so that
    // neighbouring notes join without a click.
    double envelope = std::min(1.0, phase * 20) * (1.0 - phase);
    double v = 0.4 * envelope * std::sin(2 * M_PI * scale[note] * i / rate);
    // The factor 0.4 keeps the peak near 13107, well inside 16 bits. Going through int16_t first
    // preserves the two's complement bits of negative samples.
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
  }
  return out;
}

// Motion-JPEG in an AVI container: a ball crossing the picture.
std::string avi(int frames, int fps, int seed) {
  const int width = 320, height = 240;
  std::vector<std::string> images;
  for (int f = 0; f < frames; ++f) {
    QImage frame = scene(width, height, seed);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 40, 40));
    // The centre travels from x = 20 to x = 300, so a ball of radius 18 stays inside the 320-pixel
    // width. std::max avoids dividing by zero for a single frame.
    painter.drawEllipse(QPointF(20 + f * (width - 40.0) / std::max(1, frames - 1), height / 2.0), 18, 18);
    painter.end();
    images.push_back(jpeg(frame, 80));
  }
  // The list type is part of the string from the start because index offsets are measured from it;
  // the first frame therefore gets offset 4.
  std::string movi = "movi";
  std::string index;
  for (const auto &img : images) {
    std::string data = img;
    // RIFF chunks start on even offsets. An image of 1001 bytes occupies 1002, while its chunk
    // header and index entry still say 1001.
    if (data.size() % 2) data += '\0';
    index += "00dc";
    // Flag 0x10 marks a key frame, true of each frame here since a JPEG decodes on its own.
    put32(index, 0x10);
    put32(index, static_cast<uint32_t>(movi.size()));
    put32(index, static_cast<uint32_t>(img.size()));
    movi += "00dc";
    put32(movi, static_cast<uint32_t>(img.size()));
    movi += data;
  }
  size_t largest = 0;
  for (const auto &img : images) largest = std::max(largest, img.size());

  std::string strh = "strh";
  // Counts the bytes that follow: 48 up to the sample size and 8 for the frame rectangle. Adding
  // or removing a field means changing this number.
  put32(strh, 56);
  strh += "vidsMJPG";
  put32(strh, 0);   // flags
  put16(strh, 0);   // priority
  put16(strh, 0);   // language
  put32(strh, 0);   // initial frames
  put32(strh, 1);   // scale
  // Players compute the frame rate as rate / scale, so a scale of 1 makes this plain frames per
  // second.
  put32(strh, fps); // rate
  put32(strh, 0);   // start
  put32(strh, frames);
  put32(strh, static_cast<uint32_t>(largest));
  put32(strh, 0xffffffff);  // quality
  put32(strh, 0);           // sample size
  put16(strh, 0); put16(strh, 0); put16(strh, width); put16(strh, height);

  std::string strf = "strf";
  // The first 40 is the chunk size, the second is the bitmap header's own size field, which counts
  // itself.
  put32(strf, 40);
  put32(strf, 40);
  put32(strf, width);
  put32(strf, height);
  put16(strf, 1);
  put16(strf, 24);
  strf += "MJPG";
  put32(strf, width * height * 3);
  put32(strf, 0); put32(strf, 0); put32(strf, 0); put32(strf, 0);

  std::string strl = "LIST";
  // The extra 4 covers the list type "strl", which is appended after the size.
  put32(strl, static_cast<uint32_t>(4 + strh.size() + strf.size()));
  strl += "strl" + strh + strf;

  std::string avih = "avih";
  put32(avih, 56);
  // Microseconds per frame: 5 fps gives 200000. The integer division requires a non-zero fps.
  put32(avih, 1000000 / fps);
  put32(avih, static_cast<uint32_t>(largest * fps));
  put32(avih, 0);
  put32(avih, 0x10);  // has index
  put32(avih, frames);
  put32(avih, 0);
  put32(avih, 1);
  put32(avih, static_cast<uint32_t>(largest));
  put32(avih, width);
  put32(avih, height);
  put32(avih, 0); put32(avih, 0); put32(avih, 0); put32(avih, 0);

  std::string hdrl = "LIST";
  put32(hdrl, static_cast<uint32_t>(4 + avih.size() + strl.size()));
  hdrl += "hdrl" + avih + strl;

  std::string moviList = "LIST";
  // No extra 4 here, since movi already begins with its list type.
  put32(moviList, static_cast<uint32_t>(movi.size()));
  moviList += movi;
  std::string idx1 = "idx1";
  put32(idx1, static_cast<uint32_t>(index.size()));
  idx1 += index;

  std::string out = "RIFF";
  // A placeholder, patched below once the total length is known. The final value leaves out the 8
  // bytes of "RIFF" and of the size itself.
  put32(out, 0);
  out += "AVI " + hdrl + moviList + idx1;
  patch32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

// A one-page PDF with a title and a few lines.
std::string pdf(const std::string &title, const std::vector<std::string> &lines) {
  // Texts go between the parentheses unescaped, so they must not contain backslashes or unbalanced
  // parentheses. Each BT block starts from a fresh origin, which makes the Td coordinates
  // absolute: lines sit at y = 680, 662, 644.
  std::string stream = "BT /F1 24 Tf 72 720 Td (" + title + ") Tj ET\n";
  int y = 680;
  for (const auto &line : lines) {
    stream += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + line + ") Tj ET\n";
    y -= 18;
  }
  // An object's number is its position plus one, and references such as "4 0 R" rely on that, so
  // reordering the list breaks them.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The cross-reference table needs the byte offset where each object begins, so it is taken
    // before the object is written.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes, which is why a space precedes the newline; 24 leaves
    // room for the terminator.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

SimUser BoxSim::addDemoContent(const std::string &account, const std::string &password) {
  SimUser user = addUser(account, password, "演示用户", true);
  setPlatformName(user.uid, "演示用户");
  setAvatar(user.uid, encodePicture(scene(120, 120, 2), "png"));
  const std::string pc = "DEMO-PC-0001";
  const std::string phone = "DEMO-PHONE-0001";
  addBackupClient(user.uid, pc, "windows", "家里的电脑");
  addBackupClient(user.uid, phone, "android", "我的手机");
  const std::string upload = "backup/" + pc + "/上传/";
  const std::string backup = "backup/" + pc + "/备份/";

  const char *places[] = {"Lake", "Mountains", "Sunset", "Meadow", "Coast", "Valley"};
  for (int i = 0; i < 6; ++i) {
    // The index forms the last digit of the month, from IMG_20240101_Lake.jpg to
    // IMG_20240601_Valley.jpg, so this pattern suits at most nine entries.
    std::string name = std::string("IMG_20240") + std::to_string(i + 1) + "01_" + places[i] + ".jpg";
    std::string bytes = jpeg(scene(1600, 1200, i));
    putFile(upload + "照片/" + name, bytes);
    setMediaInfo(upload + "照片/" + name, {0, 1704067200.0 + i * 86400 * 30, "", ""});
  }
  for (int i = 0; i < 4; ++i)
    putFile("backup/" + phone + "/相机/PHONE_" + std::to_string(100 + i) + ".jpg",
            jpeg(scene(1200, 1600, i + 6)));
  putFile("share/家庭相册/合影.jpg", jpeg(scene(2000, 1333, 9)));
  putFile("share/家庭相册/旅行/海边.png", encodePicture(scene(800, 600, 4), "png"));

  const char *songs[] = {"晨曦", "Evening Walk", "Rain Song"};
  for (int i = 0; i < 3; ++i) {
    std::string path = upload + "音乐/" + songs[i] + ".wav";
    putFile(path, wav(8 + i * 2, i));
    // The duration repeats the formula passed to wav() above (8, 10 and 12 seconds); change both
    // together.
    setMediaInfo(path, {8.0 + i * 2, 0, "Tessaro Band", "Demo Album"});
  }

  const char *clips[] = {"Ball.avi", "Hills.avi"};
  for (int i = 0; i < 2; ++i) {
    putFile(upload + "视频/" + clips[i], avi(20, 5, i));
    // 20 frames at 5 fps last 4 seconds.
    setMediaInfo(upload + "视频/" + clips[i], {4, 0, "", ""});
  }
  putFile("share/电影/Short film.avi", avi(30, 10, 5));
  // 30 frames at 10 fps last 3 seconds.
  setMediaInfo("share/电影/Short film.avi", {3, 0, "", ""});

  putFile(upload + "文档/说明.txt",
          "这是演示用的盒子。\n照片、音乐、视频和文档都在这里。\nThis box holds demo files.\n");
  putFile(upload + "文档/Report 2024.pdf",
          pdf("Annual Report 2024", {"Photos backed up: 1024", "Music: 3 albums", "Videos: 2"}));
  putFile("share/资料/Manual.pdf", pdf("Tessaro Box Manual", {"1. Plug in.", "2. Sign in.",
                                                               "3. Enjoy your files."}));
  putFile("share/资料/readme.txt", "Shared folder of the demo box.\n");
  putFile(backup + "Documents/todo.txt", "- buy milk\n- back up photos\n");

  // A folder larger than one listing page (200 entries), so scrolling pages the rest in.
  for (int i = 1; i <= 1000; ++i) {
    char name[32];
    // Padding to four digits makes name order match number order, from record_0001.dat to
    // record_1000.dat.
    std::snprintf(name, sizeof name, "record_%04d.dat", i);
    putFile(upload + "一千个文件/" + name, "record " + std::to_string(i) + "\n");
  }
  return user;
}

// The owner must already exist, for example as the user addDemoContent() returns. The new serial
// is returned so that the caller can address the second box.
std::string BoxSim::addDemoHousehold(const SimUser &owner) {
  const std::string second = "NVX20240002";
  addBox(second, "NVX-HOME");
  addMember(owner.uid, second, true);
  addBackupClient(owner.uid, "DEMO-PC-0001", "windows", "家里的电脑", second);
  putFile("share/第二个盒子/欢迎.txt", "这是演示账户的第二个盒子。\nThe demo account's second box.\n", second);
  putFile("backup/DEMO-PC-0001/上传/文档/清单.txt", "- 照片\n- 音乐\n", second);
  const SimUser member = addUser("member", "member", "演示成员");
  // The name the box's member list shows, as a real account has one.
  setPlatformName(member.uid, "演示成员");
  addClientDevice(member.uid, "MEMBER-PC-0001", "成员的电脑");
  addBackupClient(member.uid, "MEMBER-PC-0001", "windows", "成员的电脑");
  putFile("backup/MEMBER-PC-0001/上传/文档/成员笔记.txt", "演示成员的文件。\n");
  return second;
}

}  // namespace boxsim
