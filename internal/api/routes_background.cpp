// The pad's own backgrounds (what it holds, converting a picture to its format, writing it with a
// kept copy of the original, putting that copy back), the pad's restart, and the pet's picture.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "api/api.h"
#include "api/desk.h"
#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "config/store.h"
#include "device/manager.h"
#include "gfx/kinds.h"
#include "gfx/png.h"
#include "padbg/padbg.h"

namespace vantorel::api {

namespace json = base::json;

namespace {

// Longer uploads are not refused. They are cut to the first 24 MiB (24 << 20 = 25,165,824 bytes)
// before conversion.
constexpr size_t kMaxUpload = 24u << 20;
// The pet picture's size at scale 1. getPetPicture multiplies both sides by a scale of 1 to 3, so
// scale 2 gives 208 × 376.
constexpr int kPetW = 104;
constexpr int kPetH = 188;

// Only an exact match with one of padbg::Backgrounds() counts. postBackgroundName checks this
// before it looks at the content type or the form.
bool validName(std::string_view name) {
  const auto& all = padbg::Backgrounds();
  return std::any_of(all.begin(), all.end(), [&](const auto& b) { return b.name == name; });
}

// The first value of a form field (file or plain); empty when absent.
std::string formValue(const Request& req, const std::string& key) {
  auto it = req.form.find(key);
  return it == req.form.end() ? std::string() : it->second.content;
}

}  // namespace

// Tries three sources in order and returns on the first that gives a root: the pad link's reported
// drive ("usb"), then the drive setting, but only if it names an existing folder ("setting"), then
// a search of the machine's drives ("found"). Only when all three fail does it keep the search's
// list of checked drives, for noDriveWhy; root and via stay empty then.
PadDriveFound padDrive(const device::Manager* link, const config::Store* cfg) {
  PadDriveFound out;
  if (link != nullptr) {
    auto info = link->Info();
    if (!info.Drive.empty()) {
      out.root = info.Drive;
      out.via = "usb";
      return out;
    }
  }
  if (cfg != nullptr) {
    std::string drive = cfg->Get().drive;
    if (!drive.empty() && base::IsDir(drive)) {
      out.root = drive;
      out.via = "setting";
      return out;
    }
  }
  auto found = device::FindPadDrive();
  if (!found.root.empty()) {
    out.root = found.root;
    out.via = "found";
    return out;
  }
  out.seen = std::move(found.seen);
  return out;
}

std::string humanSize(uint64_t bytes) {
  constexpr uint64_t kGB = uint64_t(1) << 30;
  constexpr uint64_t kMB = uint64_t(1) << 20;
  if (bytes >= kGB) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / kGB);
  if (bytes < kMB) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMB);
}

// Picks an opening sentence from the link status: "connected", "busy" or anything else. If the
// search saw any drives, it then names each one with its size and whether it had an app_icons
// folder.
std::string noDriveWhy(const std::vector<device::DriveSeen>& seen, const device::Info& info) {
  std::string why;
  if (info.Status == "connected") {
    why = base::PlatformOS() == "windows"
              ? "The pad is connected, but Windows isn't showing its USB drive (no drive with "
                "the pad's app_icons folder)."
              : "The pad is connected, but no mounted drive has the pad's app_icons folder: is "
                "its USB drive mounted?";
  } else if (info.Status == "busy") {
    why = device::PortBusyWords().drive;
  } else {
    why =
        "Studio can't see the pad's USB drive: is the pad plugged in (with a data cable, not a "
        "charge-only one)?";
  }
  if (seen.empty()) return why;
  why += " Drives checked: ";
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& d = seen[i];
    std::string root = d.root;
    // Drops one trailing backslash, so the Windows root "E:\" reads as "E:".
    if (!root.empty() && root.back() == '\\') root.pop_back();
    if (i > 0) why += "; ";
    why += fmt::format(
        "{} ({}, {})", root, humanSize(d.total),
        d.appIcons ? "app_icons, but no bg_dark.bin or bg_bright.bin" : "no app_icons folder");
  }
  why += ". If one of them is the pad, set it in Pad & settings > Pad's USB drive.";
  return why;
}

namespace {

// The settings store's folder is the data folder too, should the start-up leave DataDir out.
std::string backupsDir(const Deps& d) {
  // Kept originals live under <data>/pad-backgrounds. The data folder falls back to the settings
  // folder only when DataDir is empty.
  std::string data = d.DataDir;
  if (data.empty() && d.Config != nullptr) data = d.Config->Dir;
  return (std::filesystem::path(data) / "pad-backgrounds").string();
}

// The writer for the drive as padDrive finds it now: the pad link's verified, cached copy when
// the link knows the drive, else a verified write under the found root.
padbg::Writer driveWriter(const Deps& d, base::Clock& clock, const base::Context& ctx) {
  // The drive is looked up again on every write, not taken from the request's start. d and clock
  // are captured by reference, so the Writer must not outlive them; ctx is captured by copy.
  return padbg::Writer([&d, &clock, ctx](const std::string& path, std::string_view data) {
    auto found = padDrive(d.Device, d.Config);
    // Only a drive that came from the link goes through the link's own WriteFile. A drive from the
    // setting or the search is written directly under its root.
    if (found.via == "usb" && d.Device != nullptr) return d.Device->WriteFile(path, data);
    if (found.root.empty()) return base::Result<bool>(base::Fail(std::string(device::kErrNoDrive)));
    auto st = device::WriteFileTo(found.root, path, data, clock, ctx);
    if (!st) return base::Result<bool>(base::Fail(st.error()));
    return base::Result<bool>(true);
  });
}

// Builds the JSON that GET returns and that a successful write or restore returns again. Each
// entry in files comes from padbg::Read, which also looks in the backups folder.
json::Value driveReport(const Deps& d, const PadDriveFound& found) {
  device::Info info;
  if (d.Device != nullptr) info = d.Device->Info();
  json::Array files;
  for (const auto& f : padbg::Read(found.root, backupsDir(d))) files.push_back(f.ToJSON());
  json::RecordBuilder r;
  r.Add("drive", !found.root.empty())
      .Add("root", found.root)
      .Add("folder", found.root.empty()
                         ? std::string()
                         : (std::filesystem::path(found.root) / "app_icons").string())
      .Add("via", found.via)
      .Add("status", info.Status)
      .Add("canRestart", info.Status == "connected" && info.Via == "usb")
      .Add("files", std::move(files));
  // "why" and "looked" appear only when no drive was found.
  if (found.root.empty()) {
    json::Array looked;
    for (const auto& seen : found.seen) looked.push_back(device::ToJSON(seen));
    r.Add("why", noDriveWhy(found.seen, info)).Add("looked", std::move(looked));
  }
  return r.Done();
}

}  // namespace

base::Result<Reply> Server::getBackground(const Request&, Response&) {
  return base::Result<Reply>(driveReport(d_, padDrive(d_.Device, d_.Config)));
}

base::Result<Reply> Server::getBackgroundNamePng(const Request& req, Response& res) {
  // An empty root and an unknown name both end in the same plain 404 below.
  auto png = padbg::Current(padDrive(d_.Device, d_.Config).root, req.PathValue("name"));
  if (!png) {
    plainText(res, 404, "404 page not found");
  } else {
    res.status = 200;
    res.SetHeader("Content-Type", "image/png");
    // The file changes with every write, so the picture must not be cached.
    res.SetHeader("Cache-Control", "no-store");
    res.body = std::move(*png);
  }
  return base::Result<Reply>(Reply::rawResponse());
}

// Checks run in this order: name, multipart type, picture, conversion. Preview and download return
// before the drive is needed, so they work without a pad.
base::Result<Reply> Server::postBackgroundName(const Request& req, Response& res) {
  const std::string name = req.PathValue("name");
  if (!validName(name)) return base::Fail("unknown background file");
  std::string type = req.Header("Content-Type");
  if (type.rfind("multipart/form-data", 0) != 0) {
    return base::Fail("the request is not a multipart form");
  }
  auto pic = req.form.find("picture");
  // A field sent without a filename is plain text and counts as no picture, even if it has
  // content.
  if (pic == req.form.end() || pic->second.filename.empty()) {
    return base::Fail("no picture sent");
  }
  std::string_view bytes = pic->second.content;
  if (bytes.size() > kMaxUpload) bytes = bytes.substr(0, kMaxUpload);

  // The size and bits of the pad file, when one of padbg::Read's records has this name. Otherwise
  // 480 × 320 at 4 bits stands.
  int w = 480, h = 320, bits = 4;
  for (const auto& f : padbg::Read(padDrive(d_.Device, d_.Config).root, backupsDir(d_))) {
    if (f.Name == name) {
      w = f.W;
      h = f.H;
      bits = f.Bits;
    }
  }
  auto conv =
      padbg::Convert(bytes, w, h, bits, formValue(req, "fit"), formValue(req, "dither") == "1");
  if (!conv) return base::Fail(conv.error());

  if (formValue(req, "preview") == "1") {
    res.status = 200;
    res.SetHeader("Content-Type", "image/png");
    res.body = std::move(conv->png);
    return Reply::rawResponse();
  }
  if (formValue(req, "download") == "1") {
    res.status = 200;
    res.SetHeader("Content-Type", "application/octet-stream");
    res.SetHeader("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.body = std::move(conv->lvgl);
    return Reply::rawResponse();
  }

  // The drive is found again here, after the possibly slow conversion.
  auto found = padDrive(d_.Device, d_.Config);
  if (found.root.empty()) {
    const device::Info info = padInfo();
    // No search list is at hand, so only the status sentence is used, followed by the download
    // hint.
    return base::Fail(noDriveWhy({}, info) +
                      " Or press \"Download\" and copy the file into the pad drive's "
                      "app_icons folder yourself.");
  }
  auto st = padbg::Apply(found.root, backupsDir(d_), name, conv->lvgl,
                         driveWriter(d_, clock_, life_.Ctx()));
  if (!st) {
    return base::Fail(
        fmt::format("couldn't write {} to the pad ({}): {}", name, found.root, st.error().What()));
  }
  // The report is rebuilt after the write so the files' backup state reflects the kept copy.
  json::Value r = driveReport(d_, padDrive(d_.Device, d_.Config));
  // The size of the converted file that was written, not of the upload.
  r.AsObject().Append("bytes", static_cast<int64_t>(conv->lvgl.size()));
  return Reply(std::move(r));
}

base::Result<Reply> Server::postBackgroundNameRestore(const Request& req, Response&) {
  // The root is passed on even when empty; padbg::Restore decides what that means.
  auto st = padbg::Restore(padDrive(d_.Device, d_.Config).root, backupsDir(d_),
                           req.PathValue("name"), driveWriter(d_, clock_, life_.Ctx()));
  if (!st) return base::Fail(st.error());
  return Reply(driveReport(d_, padDrive(d_.Device, d_.Config)));
}

base::Result<Reply> Server::postPadRestart(const Request&, Response&) {
  if (d_.Device == nullptr) return base::Fail(device::NotConnected());
  // The command text "c" goes over the link; any failure is returned as this request's error.
  auto st = d_.Device->SendTvq("c");
  if (!st) return base::Fail(st.error());
  return Reply();
}

base::Result<Reply> Server::getPetPicture(const Request& req, Response& res) {
  // Text that is not a whole number counts as 0.
  int64_t scale = 0;
  std::string q = req.Query("scale");
  auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), scale);
  // The whole text must be a number, so "2x" or "abc" count as 0, and so does an empty query.
  if (ec != std::errc() || end != q.data() + q.size()) scale = 0;
  // 0 and -4 become 1, and 5 becomes 3.
  scale = std::clamp<int64_t>(scale, 1, 3);
  gfx::Spec spec;
  spec.Kind = "monkey";
  spec.Bg = "#000000";
  gfx::Value value;
  // The pose text goes to the renderer unchecked.
  value.Str = req.Query("pose");
  auto img =
      gfx::Render(static_cast<int>(kPetW * scale), static_cast<int>(kPetH * scale), spec, value);
  auto png = gfx::EncodePNGRGBA(img);
  if (!png) return base::Fail(png.error());
  res.status = 200;
  res.SetHeader("Content-Type", "image/png");
  // The reply may be kept by the client's private cache for one day (86,400 s).
  res.SetHeader("Cache-Control", "private, max-age=86400");
  res.body = std::move(*png);
  return Reply::rawResponse();
}

}  // namespace vantorel::api
