/*
 * Turns the engine's Mode, Incident and Status records into JSON objects with RecordBuilder, with
 * StatusToJSON nesting ModeToJSON and IncidentToJSON. Facts are always written as an array, while
 * checks, padDrops and lastIncident appear only when non-empty or present.
 */
#include "display/engine/state.h"

namespace vantorel::display {

namespace json = base::json;

json::Value ModeToJSON(const Mode& m) {
  return json::RecordBuilder()
      .Add("kind", m.Kind)
      .Text("sceneId", m.SceneID)
      .Text("owner", m.Owner)
      .Add("since", m.Since)
      .Done();
}

json::Value IncidentToJSON(const Incident& i) {
  json::RecordBuilder b;
  b.Add("at", i.At)
      .Int("back", i.Back)
      .Add("kind", i.Kind)
      .Text("sceneId", i.SceneID)
      .Text("sceneName", i.SceneName)
      .Add("cause", i.Cause)
      .Add("summary", i.Summary)
      .Add("fix", i.Fix);
  json::Array facts;
  // Facts are copied into an array that is written even when empty.
  for (const auto& f : i.Facts) facts.emplace_back(f);
  b.Add("facts", json::Value(std::move(facts))).Text("studio", i.Studio);
  // checks is left out entirely when there are no problems, rather than written as an empty list.
  if (!i.Checks.empty()) b.Add("checks", ProblemsToJSON(i.Checks));
  return b.Done();
}

json::Value StatusToJSON(const Status& s) {
  json::RecordBuilder b;
  b.Add("mode", ModeToJSON(s.Mode))
      .Add("sceneName", s.SceneName)
      .Text("lastError", s.LastError)
      .Int("errorAt", s.ErrorAt)
      .Add("frames", s.Frames)
      .Add("bytes", s.Bytes)
      .Add("lastFrameAt", s.LastFrameAt)
      .Int("setUpAt", s.SetUpAt)
      .Text("lastPayload", s.LastPayload)
      .Add("nowPlaying", s.NowPlaying)
      .Text("notification", s.Notification)
      .Add("hwPlugin", s.HwPluginFresh)
      .Text("preparing", s.Preparing)
      .Add("filesWritten", s.FilesWritten)
      .Int("lastWriteAt", s.LastWriteAt);
  // padDrops appears only when there is at least one drop time.
  if (!s.PadDrops.empty()) {
    json::Array a;
    for (int64_t t : s.PadDrops) a.emplace_back(t);
    b.Add("padDrops", json::Value(std::move(a)));
  }
  b.Text("noPictures", s.NoPictures);
  if (s.LastIncident) b.Add("lastIncident", IncidentToJSON(*s.LastIncident));
  return b.Done();
}

}  // namespace vantorel::display
