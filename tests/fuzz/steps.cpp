/*
 * Generates step sequences from a seed and turns steps into one-line text and back. A Draw over
 * mt19937_64 makes every random choice. random_step maps one roll out of 1000 to an operation
 * through cumulative limits. as_process_step swaps steps that need in-process access for ones a
 * process can take. The text form is the op name from kNames, two single-quoted strings and a
 * number, and parse_step reads the same layout back. contents_of gives the bytes each step writes,
 * starting with a tag unique to that step and variant.
 */
#include "fuzz/steps.hpp"

#include <array>
#include <random>
#include <sstream>
#include <utility>

namespace orvella::fuzz {

namespace {

// Every Op needs an entry here: to_text prints a missing one as "?", and its line then does not
// parse back.
constexpr std::array<std::pair<Op, const char*>, 25> kNames{{
    {Op::LocalWrite, "local-write"},     {Op::LocalSameSize, "local-same-size"},
    {Op::LocalMkdir, "local-mkdir"},     {Op::LocalMove, "local-move"},
    {Op::LocalDelete, "local-delete"},   {Op::LocalSwap, "local-swap"},
    {Op::LocalDirToFile, "local-dir-to-file"}, {Op::LocalBulk, "local-bulk"},
    {Op::DiskWrite, "disk-write"},       {Op::DiskMkdir, "disk-mkdir"},
    {Op::DiskMove, "disk-move"},         {Op::DiskDelete, "disk-delete"},
    {Op::DiskSwap, "disk-swap"},         {Op::DiskDirToFile, "disk-dir-to-file"},
    {Op::BothWrite, "both-write"},       {Op::Pass, "pass"},
    {Op::FaultyPass, "faulty-pass"},     {Op::Pause, "pause"},
    {Op::Resume, "resume"},              {Op::AllowMassChange, "allow-mass-change"},
    {Op::Restore, "restore"},            {Op::DeleteRemote, "delete-remote"},
    {Op::ServerDown, "server-down"},     {Op::Restart, "restart"},
    {Op::Settle, "settle"},
}};

// Few names, so that steps keep meeting each other's paths. "~$lock.txt", last, is a name the
// engine leaves out.
constexpr std::array<const char*, 7> kFiles{"a.txt", "b", "D/a.txt", "D/c.txt", "E/b", "D/F/d.txt", "~$lock.txt"};
constexpr std::array<const char*, 3> kFolders{"D", "E", "D/F"};
constexpr std::array<const char*, 5> kPrefixes{"/sync/changes", "/uploads", "/nodes", "/folders", ""};

// A generator whose draws depend on nothing but the seed (the standard distributions may
// differ between library versions).
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}
  // Takes the raw engine output modulo n instead of a standard distribution, whose results the
  // standard leaves to each library, so a seed replays the same everywhere; n must be above zero.
  std::uint64_t below(std::uint64_t n) { return engine_() % n; }
  // For example, chance(30) is true for the draws 0 to 29 of below(100).
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class A>
  auto pick(const A& items) {
    // Works for any array with size() and indexing; the element is returned by value.
    return items[below(items.size())];
  }
  std::string file() { return pick(kFiles); }
  // A file name that takes part in sync: what the disk's other device writes.
  std::string synced_file() { return kFiles[below(kFiles.size() - 1)]; }
  std::string folder() { return pick(kFolders); }
  std::string any() { return chance(30) ? folder() : file(); }
  // Mostly small files; now and then one of several upload parts.
  std::int64_t size() { return chance(15) ? 4096 + static_cast<std::int64_t>(below(9000)) : 16 + static_cast<std::int64_t>(below(300)); }

 private:
  std::mt19937_64 engine_;
};

Step random_step(Draw& d) {
  // Each op takes the rolls from the previous limit up to its own, so the order of the tests
  // matters and moving one limit shifts the next op's share. Roll 300 passes 295 but not 315, so
  // it gives LocalSwap. LocalWrite gets 12% and Pass 16%, and rolls 985 to 999 fall through to
  // Settle.
  const std::uint64_t roll = d.below(1000);
  auto at = [&](std::uint64_t limit) { return roll < limit; };
  // d.size() gives 4096 to 13095 bytes 15% of the time and 16 to 315 bytes otherwise; the larger
  // files exceed the 4096-byte upload part that FuzzWorld sets on its server.
  if (at(120)) return {Op::LocalWrite, d.file(), "", d.size()};
  if (at(160)) return {Op::LocalSameSize, d.file()};
  if (at(185)) return {Op::LocalMkdir, d.folder()};
  if (at(245)) return {Op::LocalMove, d.any(), d.any()};
  if (at(295)) return {Op::LocalDelete, d.any()};
  if (at(315)) return {Op::LocalSwap, d.file(), d.file()};
  if (at(330)) return {Op::LocalDirToFile, d.folder(), "", d.size()};
  // Writes 51 to 58 files under Bulk.
  if (at(340)) return {Op::LocalBulk, "", "", 51 + static_cast<std::int64_t>(d.below(8))};
  // synced_file draws from every kFiles entry but the last, so the disk side never writes
  // "~$lock.txt".
  if (at(450)) return {Op::DiskWrite, d.synced_file(), "", d.size()};
  if (at(470)) return {Op::DiskMkdir, d.folder()};
  if (at(520)) return {Op::DiskMove, d.any(), d.any()};
  if (at(560)) return {Op::DiskDelete, d.any()};
  if (at(575)) return {Op::DiskSwap, d.file(), d.file()};
  if (at(590)) return {Op::DiskDirToFile, d.folder(), "", d.size()};
  if (at(640)) return {Op::BothWrite, d.synced_file(), "", d.size()};
  if (at(800)) return {Op::Pass};
  if (at(870)) {
    static constexpr std::array<const char*, 5> kinds{kFault500, kFault503, kFaultClose, kFaultHang, kFaultCut};
    // The fault is met 1 to 3 times. The prefix may be empty, which is one of the five picks.
    return {Op::FaultyPass, d.pick(kinds), d.pick(kPrefixes), 1 + static_cast<std::int64_t>(d.below(3))};
  }
  if (at(890)) return {Op::Pause};
  if (at(910)) return {Op::Resume};
  if (at(920)) return {Op::AllowMassChange};
  // The index is reduced modulo the pending count when the step is applied, so any value from 0 to
  // 3 is usable.
  if (at(940)) return {Op::Restore, "", "", static_cast<std::int64_t>(d.below(4))};
  if (at(955)) return {Op::DeleteRemote, "", "", static_cast<std::int64_t>(d.below(4))};
  if (at(970)) return {Op::ServerDown};
  if (at(985)) return {Op::Restart};
  return {Op::Settle};
}

// The program as a process is driven by passes, kills, pause, resume and the mass-change
// release; restore and deletion on the disk stay in-process.
Step as_process_step(Step step, Draw& d) {
  switch (step.op) {
    case Op::FaultyPass:
      if (step.a == kFaultHang) step.a = kFaultClose;  // its time limit is not shortened
      return step;
    case Op::Pause:
      // In a process sequence, Pause and Restart gain a delay of 0 to 1199 ms into a cycle.
      // Restore, DeleteRemote and Settle become plain passes, and a Settle here would also end the
      // process, since applying Settle resets it.
      return {Op::Pause, "", "", static_cast<std::int64_t>(d.below(1200))};
    case Op::Restore:
    case Op::DeleteRemote:
    case Op::Settle:
      return {Op::Pass};
    case Op::Restart:
      return {Op::Restart, "", "", static_cast<std::int64_t>(d.below(1200))};
    default:
      return step;
  }
}

}  // namespace

std::string to_text(const Step& step) {
  std::string name = "?";
  for (const auto& [op, text] : kNames) {
    if (op == step.op) name = text;
  }
  std::ostringstream out;
  // For example, {LocalMove, "D", "E", 0} gives "local-move 'D' 'E' 0". Quotes inside a or b are
  // not escaped, which is why parse_step needs paths without "'".
  out << name << " '" << step.a << "' '" << step.b << "' " << step.n;
  return out.str();
}

std::optional<Step> parse_step(const std::string& line) {
  // name 'a' 'b' n; paths hold no "'".
  const auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  Step step;
  bool known = false;
  for (const auto& [op, text] : kNames) {
    // compare(0, space, text) is zero only when the whole first word equals the name, so a prefix
    // such as "local" matches nothing.
    if (line.compare(0, space, text) == 0) {
      step.op = op;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  std::size_t at = space + 1;
  auto quoted = [&](std::string& out) {
    if (at >= line.size() || line[at] != '\'') return false;
    const auto end = line.find('\'', at + 1);
    if (end == std::string::npos) return false;
    out = line.substr(at + 1, end - at - 1);
    // end + 2 skips the closing quote and the space after it; after b, at points at the number. If
    // b's quote ends the line, at is size + 1, and the check below rejects the line.
    at = end + 2;
    return true;
  };
  if (!quoted(step.a) || !quoted(step.b) || at > line.size()) return std::nullopt;
  try {
    // stoll skips leading spaces and stops at the first non-digit, so trailing text is ignored; a
    // missing number throws, and the line is rejected.
    step.n = std::stoll(line.substr(at));
  } catch (...) {
    return std::nullopt;
  }
  return step;
}

std::string to_text(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& step : steps) out += to_text(step) + "\n";
  return out;
}

std::vector<Step> parse_steps(const std::string& text) {
  std::vector<Step> steps;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find_first_not_of(" \t");
    // Blank lines and lines starting with "#" are skipped, so kept logs can carry notes. Malformed
    // or unknown lines are dropped without a message.
    if (first == std::string::npos || line[first] == '#') continue;
    if (auto step = parse_step(line.substr(first))) steps.push_back(*step);
  }
  return steps;
}

std::vector<Step> generate(std::uint64_t seed, bool process) {
  Draw d(seed);
  // 15 to 45 steps, or 8 to 16 for a process sequence, before the additions below.
  const std::size_t count = process ? 8 + d.below(9) : 15 + d.below(31);
  std::vector<Step> steps;
  for (std::size_t i = 0; i < count; ++i) {
    Step step = random_step(d);
    if (process) step = as_process_step(std::move(step), d);
    steps.push_back(std::move(step));
  }
  // Inserts one more Restart at a position from 0 to size − 1, always before the final Settle, so
  // every process sequence kills the program at least once.
  if (process) steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(d.below(steps.size())), {Op::Restart, "", "", static_cast<std::int64_t>(d.below(1200))});
  steps.push_back({Op::Settle});
  return steps;
}


// Index 3, variant 1 gives the tag "<3.1>", filled with 'a' + (3·7 + 1) % 26 = 'w' up to size. If
// size is smaller than the tag, the tag alone is returned and is longer than size. The tag differs
// for every index and variant, so check can name lost contents by their tag.
std::string contents_of(std::size_t index, std::int64_t size, int variant) {
  std::string out = "<" + std::to_string(index) + "." + std::to_string(variant) + ">";
  const char fill = static_cast<char>('a' + (index * 7 + static_cast<std::size_t>(variant)) % 26);
  if (static_cast<std::int64_t>(out.size()) < size) out.append(static_cast<std::size_t>(size) - out.size(), fill);
  return out;
}

}  // namespace orvella::fuzz
