// Reference fidelity beside GNU Global, per corpus directory: resolved call
// edges, false-by-name edges in a sample (the target's name is not on the
// call's line), callers of 15 fixed functions against `global -rx` (call
// lines grouped by enclosing function: found, missing, extra; a C++
// method called on a receiver of a `std::` type, of an alias that names
// only `std::` types, or of a template parameter defaulting to one, or a
// call qualified by such an alias or parameter (`Traits::length(s)` beside
// `class Traits = std::char_traits<CharT>`), or a call written through
// `std::`, or a class member's namesake called through the global
// namespace (`::CreateThread(..)`), is a library namesake, left out, and
// so are
// a C++ constructor's member initializer, a script call of a built-in's
// method (arrays', strings', promises', functions', the iteration methods
// of arrays, maps and sets, the listener methods of Node's event emitters)
// or of a parameter or local, a script member call on a receiver
// whose written type a package gives (`$pos: ResolvedPos` imported from
// one, or `this.ws` after `ws: WebSocket` in its class), or on a field of
// `this` the file only ever sets to what a package's name returns
// (`this._readyQ.pause()` after `this._readyQ = fastq(this, fn, 1)`), or
// on a local or a pattern's name set from it (`const server =
// net.createServer(h)`, `const [client] = await once(e, 'x')`), a
// script bare call of a class method's name (bound lexically to another
// function: `asString(date)` beside `const asString = ..`), a script
// private member's `#name` beside a function `name`, a script call of
// a getter or setter, a member call of a TypeScript
// module-level function on a receiver no import binds, a Python call on a
// module imported from outside the corpus (`html.escape`), or on a chain of
// names from one (`os.path.join`, `sniffio.cvar.reset(t)`), or on what a
// call through one made (`match.group(1)` after `match = re.match(..)` in
// the function, `self._decoder.reset()` where the file sets `self._decoder`
// only to such a call's value), a Python bare
// call of a name imported from such a module (`unquote(p)` after `from
// urllib.parse import unquote`), a Python call
// on a receiver written with a builtin's or library's type (`fp: IO[str]`),
// a member call of a module-level Python function on a receiver no import
// binds to a module (`schema.items()`), a Python bare call of a parameter
// or local (set apart, in the raw figure), a Python call of a `str`-only or
// `set`-only method name (`a.union(b)`) on a value, or of a list mutator
// (`append`, `extend`, `insert`) that a class written on a list overrides
// (`result.extend(..)` beside `class _ExplodedList(List[_T])`), on any
// other receiver, or of any method on a
// string literal (`'{}'.format(x)`), or of any method on `self.x` where
// the class binds `self.x` only to builtin containers (`self.result = []`
// before `self.result.append(d)`), on a `**kwargs` parameter, or on what
// a `str`-only method returned (`s.title().split()`),
// a Java member call on a field, parameter or local declared with a class
// the file imports from outside the corpus or with one of java.lang's
// (`cookieManager.removeAllCookies(null)` on an
// `android.webkit.CookieManager`, `clazz.getName()` on a `Class<?>`), or
// a Java static call on such a class (`System.getProperty(k)`,
// `Collator.getInstance()` after `import java.text.Collator;`), a Java
// call whose written argument count no method of the name in the corpus
// takes (`onStop()` beside `onStop(LifecycleOwner owner)`),
// a Go call through a standard library package (`http.HandlerFunc(h)`), a
// Go bare call named like a method (`uintptr(p)`, a conversion), a
// Go method called on a variable declared with a standard library type,
// and a Rust method called on a receiver declared with a std, core or
// alloc type other than a smart pointer that derefs to
// what it holds (`ptr: NonNull<T>`, `f: &mut fmt::Formatter`, `n: usize`),
// or a smart pointer's own method on one (`self.as_mut()` on `self:
// Pin<&mut Self>`, `self.as_ref()` in `impl<S> Trait for Box<S>`,
// `b.as_ref()` on `b: Box<T>`, `this.f.as_mut()` on a pin projection's
// `#[pin]` field),
// or called on what a function written to return a raw pointer, an Option,
// a Result, a `&str` or a `String` returns (`WorkerThread::current().as_ref()`,
// `self.slice(i..).to_owned()`), or on a literal, a cast or a range of an
// index (`"file://".to_owned()`, `0.0f64.to_bits()`, `first[0..1].to_owned()`),
// or a Rust path
// call through a trait the corpus never names (`<X as Default>::default()`)
// or through a crate it never names (`tracing::subscriber::set_default(c)`),
// or a Rust bare call of a function a `use` brings in from such a crate
// (`with_default(s, ..)` after `use tracing::subscriber::with_default;`),
// or a path call through a module of the corpus that only passes on such
// a crate's function (`dispatcher::set_default(d)` where dispatcher.rs has
// `pub use tracing_core::dispatcher::set_default;`),
// or written with another type of the corpus than the impl of a library
// trait's method it names (`Weekday::from_u32(n)` beside `impl
// FromPrimitive for Month`: Weekday's own, the trait's default), or with
// `Self` outside an impl for that type (`Self::default()` in `impl<D:
// Default> Digest for D` or in a trait's default method),
// or a call of a Rust function written without `pub` in an inherent impl
// from a file outside that function's module, or a Rust method called on a
// receiver written with another concrete type than the impl around the
// function (`id.clone()` on `id: &Id` beside `impl Clone for Field`,
// `self.as_str()` in `impl Value for String` beside `Level::as_str`,
// `self.as_bytes()` in `impl PartialOrd<Authority> for str`; a
// type the corpus derefs to a library type passes on to that type alone:
// `self.data.as_bytes()` on `data: ByteStr` with `type Target = str;`), or
// on a receiver nothing types (a call's result, a chain's next line, a
// closure's parameter, a `let` without a type) when the function is a
// library trait's method the corpus implements (`as_mut` of `impl
// AsMut<[u8]> for Window<T>`) or a namesake of a method of core's Option,
// Result or Pin (`.ok().and_then(..)`, `waker.take().unwrap_or_else(..)`),
// or on a receiver written with a type the corpus never declares (a
// generic parameter: `visitor.visit_seq(..)` on `visitor: V`, `V:
// de::Visitor<'de>`) when the function is a library trait's method the
// corpus implements, or on a field whose smart pointer holds an Option or
// a Result (`self.body_rx.is_none()` on `body_rx: Pin<Box<Option<Bs>>>`),
// or a Rust method called on what a path call into a crate the corpus
// never names returns (`tokio_test::io::Builder::new().read(..).build()`,
// the chain's links on the lines above included), or on a chain through a
// `fmt::Formatter` builder (`fmt.debug_struct("X").field(..).finish()`) or
// a local bound to one, or on a local bound to what a type another crate's
// `use` brings makes (`h.finish()` after `let mut h = FnvHasher::default();`),
// or a method of std's Iterator on a chain from a collection's `iter()`
// through Iterator methods (`right.iter().copied().position(f)`);
// a Ruby call on a constant that names no class or module of the corpus
// (`File.basename(p)`, `Regexp.escape(s)`, `DEFAULTS.merge(o)`), or of a
// core class's method (Object's, Enumerable's, Array's, Hash's, String's,
// IO's: `env.fetch(k)`, `args.pop`) on any receiver but `self` or such a
// class, is that library's (the graph links neither), left out;
// a C call in another file of a function written `static` in a .c file
// calls a namesake (a local function pointer `pincode_cb`);
// a C++ member call (`m.f(..)`, `p->f(..)`) of a function in no class
// (not `A::f`) calls a std::function or pointer field, left out like C's
// function-pointer fields;
// a C or C++ declaration line is no call either, nor is one whose return
// type stands alone on the line above (`XMLPARSEAPI(void)` over
// `XML_SetDefaultHandler(XML_Parser parser,`), nor one an attribute macro
// opens (`LZ4_DEPRECATED("use g()") LZ4LIB_API char* f(void* s);`);
// a call in a macro's replacement text (a C `#define`, a Rust
// `macro_rules!` body) sits in no function body and is left out too, and
// so does a C++ call below the closing brace (by ctags's extent) of the
// function above it that Global credits it to (a namespace-scope
// `constexpr auto fields = make_fields<R>();`);
// a C++ lambda's calls are its
// enclosing function's, and so are a Java anonymous class's methods' (`new
// Handler() { .. }`, which Global does not list), and a destructor, an operator or a constructor
// defined in its class (which Global lists by its class's name or not at
// all), or a function below a macro line Global lists as a definition, or
// around a `#define` Global lists (`#define FUZ_DISPLAYTEST(..)` inside
// `FUZ_test`), owns its calls on both sides; a call on a receiver whose written type says
// nothing of its class (a template parameter without a default,
// `Container& c`, a type that depends on one, `typename P::binary_t`, or an
// alias another file declares) stays counted, a miss where Global finds
// it), except a C++ member call on a receiver declared through an alias of
// a dependent type (`typedef typename X<T>::type alloc_type;`), set apart
// with the raw figure printed beside), import
// statements linked per language, and 50 resolved calls for review. Both
// sides group callers by file and function name: ours from the graph,
// Global's from its own definitions of the file (`global -f`), or from the
// graph's functions where Global lists no definitions for the language, or
// (C++ headers, which Global reads as C) from universal-ctags's functions.
// A function that a macro call defines (`TEST(Suite, Name) {`) takes
// Global's name at its line (the macro's) on our side.
//   bench_refs_fidelity DIR [DIR ...]
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/language.h"
#include "graph/parse_driver.h"
#include "index_build/pipeline.h"
#include "index_build/reference_resolution.h"
#include "path_classification/path_classification.h"
#include "sql_index/sqlite.h"

namespace fs = std::filesystem;

namespace {

// The text of an `impl` line after the keyword, past its generics
// (`<T: Clone> Foo<T>` gives ` Foo<T>`); empty when they never close.
std::string past_impl_generics(const std::string& head) {
  if (!head.starts_with("<")) return head;
  int depth = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '<') ++depth;
    if (head[i] == '>' && --depth == 0) return head.substr(i + 1);
  }
  return {};
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string line_of(const fs::path& file, std::int64_t line) {
  std::ifstream in(file);
  std::string text;
  for (std::int64_t i = 0; i < line && std::getline(in, text); ++i) {
  }
  return text;
}

// Whether a script file makes `name` its module's value on a line of its
// own (`module.exports = Boot` below `function Boot (..)`).
bool exports_as_module_value(const fs::path& file, const std::string& name) {
  std::ifstream in(file);
  const std::string wanted = "module.exports = " + name;
  for (std::string text; std::getline(in, text);) {
    while (!text.empty() && (text.back() == ';' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    if (text == wanted) return true;
  }
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t stop = text.find('\n', at);
    if (stop == std::string::npos) stop = text.size();
    out.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return out;
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool has_word(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || !is_word(text[at - 1]);
    const bool after = at + word.size() >= text.size() || !is_word(text[at + word.size()]);
    if (before && after) return true;
  }
  return false;
}

// Where `name(` is called on the line, or npos: the name followed by "("
// (spaces allowed), or by template arguments and "(" (`f<T>(`).
std::size_t call_position(const std::string& text, const std::string& name) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    if (at > 0 && is_word(text[at - 1])) continue;
    std::size_t end = at + name.size();
    while (end < text.size() && text[end] == ' ') ++end;
    if (end < text.size() && text[end] == '<') {
      int depth = 0;
      std::size_t k = end;
      for (; k < text.size() && k - end < 200; ++k) {
        if (text[k] == '<') ++depth;
        if (text[k] == '>' && --depth == 0) break;
        if (text[k] == ';' || text[k] == '{') break;
      }
      if (k < text.size() && text[k] == '>' && depth == 0) end = k + 1;
    }
    while (end < text.size() && text[end] == ' ') ++end;
    if (end < text.size() && text[end] == '(') return at;
  }
  return std::string::npos;
}

// The line calls `name`.
bool calls_word(const std::string& text, const std::string& name) { return call_position(text, name) != std::string::npos; }

// The names a JavaScript or TypeScript file binds to a package (a
// non-relative require or import) or to a member of such a name
// (`var mime = send.mime`, `var resolve = require('path').resolve`), and
// the fields of `this` it only ever sets to what such a name returns
// (`this._readyQ = fastq(this, fn, 1)`, as "this._readyQ").
std::set<std::string> script_package_names(const fs::path& file) {
  std::set<std::string> names;
  std::map<std::string, bool> fields;  // `this.x`: whether each assignment is a package's value
  std::ifstream in(file);
  std::string line;
  auto spec_is_package = [](const std::string& text, std::size_t quote) {
    return quote + 1 < text.size() && text[quote + 1] != '.' && text[quote + 1] != '/';
  };
  std::string pending;  // an import clause that runs on over lines (`import {\n a,\n} from 'x'`)
  while (std::getline(in, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    std::string text = line.substr(at);
    if (!pending.empty()) {
      pending += ' ' + text;
      if (text.find("from ") == std::string::npos) {
        if (pending.size() > 65536) pending.clear();
        continue;
      }
      text = std::move(pending);
      pending.clear();
    } else if (text.starts_with("import ") && text.find(" from ") == std::string::npos &&
               text.find('{') != std::string::npos && text.find('}') == std::string::npos) {
      pending = text;
      continue;
    }
    if (text.starts_with("import ")) {
      const std::size_t from = text.rfind(" from ");
      if (from == std::string::npos || !spec_is_package(text, from + 6)) continue;
      std::string clause = text.substr(7, from - 7);
      for (char& c : clause) {
        if (!is_word(c)) c = ' ';
      }
      std::size_t w = 0;
      while ((w = clause.find_first_not_of(' ', w)) != std::string::npos) {
        const std::size_t e = std::min(clause.find(' ', w), clause.size());
        const std::string word = clause.substr(w, e - w);
        if (word != "as" && word != "type") names.insert(word);
        w = e;
      }
      continue;
    }
    if (text.starts_with("this.")) {
      std::size_t end = 5;
      while (end < text.size() && is_word(text[end])) ++end;
      std::size_t eq = text.find_first_not_of(' ', end);
      if (end > 5 && eq != std::string::npos && text[eq] == '=' && text.compare(eq, 2, "==") != 0) {
        std::string value = text.substr(eq + 1);
        value = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
        std::size_t head = 0;
        while (head < value.size() && is_word(value[head])) ++head;
        const bool package = head < value.size() && (value[head] == '(' || value[head] == '.') &&
                             names.count(value.substr(0, head));
        auto [it, added] = fields.emplace(text.substr(0, end), package);
        if (!added) it->second = it->second && package;
      }
      continue;
    }
    for (const char* keyword : {"var ", "let ", "const "}) {
      if (!text.starts_with(keyword)) continue;
      text = text.substr(std::strlen(keyword));
      const std::size_t eq = text.find('=');
      if (eq == std::string::npos) break;
      std::string name = text.substr(0, eq);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      std::string value = text.substr(eq + 1);
      value = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
      if (value.starts_with("await ")) value = value.substr(6);
      // `const [client] = await once(broker, 'x')`, `const { a, b: c } =
      // pkg.f()`: each name the pattern takes out of a package's value.
      if (name.size() > 2 && (name.front() == '[' || name.front() == '{') && name.back() == (name.front() == '[' ? ']' : '}')) {
        std::size_t end = 0;
        while (end < value.size() && is_word(value[end])) ++end;
        if (value.starts_with("require(") ||
            !(end < value.size() && (value[end] == '.' || value[end] == '(') && names.count(value.substr(0, end)))) {
          break;
        }
        std::string inner = name.substr(1, name.size() - 2);
        for (std::size_t part = 0; part <= inner.size();) {
          const std::size_t comma = std::min(inner.find(',', part), inner.size());
          std::string piece = inner.substr(part, comma - part);
          if (const std::size_t colon = piece.find(':'); colon != std::string::npos) piece = piece.substr(colon + 1);
          if (const std::size_t assign = piece.find('='); assign != std::string::npos) piece = piece.substr(0, assign);
          const std::size_t first = piece.find_first_not_of(" .");
          const std::size_t last = piece.find_last_not_of(' ');
          if (first != std::string::npos && last >= first) {
            piece = piece.substr(first, last - first + 1);
            if (!piece.empty() && std::all_of(piece.begin(), piece.end(), is_word)) names.insert(piece);
          }
          part = comma + 1;
        }
        break;
      }
      if (name.empty() || !std::all_of(name.begin(), name.end(), is_word)) break;
      if (value.starts_with("require(") && value.size() > 9 && spec_is_package(value, 8)) {
        names.insert(name);
      } else {
        std::size_t end = 0;
        while (end < value.size() && is_word(value[end])) ++end;
        if (end < value.size() && (value[end] == '.' || value[end] == '(') && names.count(value.substr(0, end))) {
          names.insert(name);
        }
      }
      break;
    }
  }
  for (const auto& [field, package] : fields) {
    if (package) names.insert(field);
  }
  return names;
}

// A test file by its path role (test/ folders, `.test.` and `.spec.`
// names, __tests__).
bool test_role_path(const std::string& path) {
  return path_classification::classify_normalized_path(path_classification::normalize_path(path), std::nullopt)
      .is_test;
}

// A JavaScript or TypeScript call of `name` on the line that reaches a
// library's namesake: a member call on a global object or on a name bound
// to a package, or a bare call of such a name.
bool script_library_namesake(const std::string& text, const std::string& name, const std::set<std::string>& packages) {
  static const std::set<std::string> kGlobals = {"JSON",   "Math",    "Object", "Array",  "Promise", "Reflect",
                                                 "Number", "String",  "Date",   "console", "process", "Buffer",
                                                 "Symbol", "window",  "document", "Error", "RegExp", "Intl"};
  const std::size_t at = call_position(text, name);
  if (at == std::string::npos) return false;
  if (at == 0 || text[at - 1] != '.') return packages.count(name) != 0;
  std::size_t start = at - 1;
  while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == '.')) --start;
  std::string receiver = text.substr(start, at - 1 - start);
  if (packages.count(receiver)) return true;  // `this._readyQ.pause()`
  receiver = receiver.substr(0, receiver.find('.'));
  return kGlobals.count(receiver) != 0 || packages.count(receiver) != 0;
}

// The names a Python file binds to modules from outside the corpus, at the
// start of a line: `import html`, `import mdurl as m`, `from os import
// path` (a module or a name of one), where the module's first segment is
// no file or folder at the corpus's root nor the package the corpus is;
// relative imports never.
std::set<std::string> python_library_modules(const fs::path& file, const fs::path& root) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  auto outside = [&](const std::string& module) {
    const std::string head = module.substr(0, module.find('.'));
    // A package corpus (`tomlkit/__init__.py`) imports itself by its name.
    const bool own = head == root.filename().string() && fs::exists(root / "__init__.py");
    return !head.empty() && head[0] != '.' && !own && !fs::exists(root / head) && !fs::exists(root / (head + ".py"));
  };
  auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text + " ") {
      if (is_word(c) || c == '.') {
        word += c;
      } else if (!word.empty()) {
        out.push_back(word);
        word.clear();
      }
    }
    return out;
  };
  while (std::getline(in, line)) {
    const std::vector<std::string> w = words(line.substr(0, line.find('#')));
    if (line.starts_with("import ")) {
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "as" || !outside(w[i])) continue;
        names.insert(i + 2 < w.size() && w[i + 1] == "as" ? w[i + 2] : w[i].substr(0, w[i].find('.')));
      }
    } else if (line.starts_with("from ") && w.size() >= 4 && w[2] == "import" && outside(w[1])) {
      for (std::size_t i = 3; i < w.size(); ++i) {
        if (w[i] != "as" && (i + 1 >= w.size() || w[i + 1] != "as")) names.insert(w[i]);
        if (i + 1 < w.size() && w[i + 1] == "as" && i + 2 < w.size()) names.insert(w[i + 2]), i += 2;
      }
    }
  }
  return names;
}

// Whether `type`, a plain name, stands for a standard library type in
// `file`: every alias of it written there names a `std::` type (`using
// filename_t = std::string;` on both arms of an `#ifdef`), or a template
// parameter of that name defaults to one (`typename Allocator =
// std::allocator<T>`).
bool cpp_std_alias(const std::string& type, const std::string& file) {
  if (type.empty() || !std::all_of(type.begin(), type.end(), is_word)) return false;
  bool any = false;
  auto std_at = [&](std::size_t at) {
    while (at < file.size() && (file[at] == ' ' || file[at] == '\t')) ++at;
    if (file.compare(at, 2, "::") == 0) at += 2;
    return file.compare(at, 5, "std::") == 0;
  };
  for (std::size_t pos = file.find(type); pos != std::string::npos; pos = file.find(type, pos + 1)) {
    if ((pos > 0 && is_word(file[pos - 1])) || (pos + type.size() < file.size() && is_word(file[pos + type.size()]))) {
      continue;
    }
    std::size_t after = pos + type.size();
    while (after < file.size() && file[after] == ' ') ++after;
    std::size_t before = pos;
    while (before > 0 && file[before - 1] == ' ') --before;
    const bool using_alias = before >= 5 && file.compare(before - 5, 5, "using") == 0 &&
                             (before == 5 || !is_word(file[before - 6])) && after < file.size() && file[after] == '=';
    const bool parameter_default = ((before >= 8 && file.compare(before - 8, 8, "typename") == 0) ||
                                    (before >= 5 && file.compare(before - 5, 5, "class") == 0)) &&
                                   after < file.size() && file[after] == '=' && file.compare(after, 2, "==") != 0;
    if (using_alias || parameter_default) {
      if (!std_at(after + 1)) return false;
      any = true;
      continue;
    }
    // `typedef std::basic_string<char> name;`
    if (after < file.size() && file[after] == ';') {
      const std::size_t line = file.rfind('\n', pos);
      const std::size_t start = line == std::string::npos ? 0 : line + 1;
      const std::size_t typedef_at = file.find("typedef ", start);
      if (typedef_at != std::string::npos && typedef_at < pos) {
        if (!std_at(typedef_at + 8)) return false;
        any = true;
      }
    }
  }
  return any;
}

// A JavaScript or TypeScript member call, on a receiver other than `this`,
// of a method of the language's arrays, strings, promises or functions
// (`path.slice(1)`, `list.push(x)`), of the iteration methods its arrays,
// maps and sets share (`sizes.entries()`), or of Node's event emitters'
// listener bookkeeping (`socket.removeListener('data', f)`): the runtime's,
// as the graph takes it (it never links such a call on a receiver of
// unknown type). Names that a repository's own classes often define (get,
// set, add, clear, on, once, emit, find, write, end, ..) stay counted.
bool script_builtin_member(const std::string& text, const std::string& name) {
  static const std::set<std::string> kBuiltin = {
      "push",    "pop",   "shift",  "unshift", "slice", "splice", "concat",  "join",     "map",
      "filter",  "reduce", "forEach", "indexOf", "includes", "some", "every", "then",    "catch",
      "finally", "call",  "apply",  "bind",    "toString", "replace", "split", "trim", "match",
      "hasOwnProperty", "keys", "values", "entries", "addListener", "removeListener", "removeAllListeners",
      "prependListener", "prependOnceListener", "listenerCount", "rawListeners", "setMaxListeners",
      "getMaxListeners", "eventNames", "addEventListener", "removeEventListener", "dispatchEvent"};
  if (!kBuiltin.count(name)) return false;
  const std::size_t at = call_position(text, name);
  if (at == std::string::npos || at == 0 || text[at - 1] != '.') return false;
  return !(at >= 5 && text.compare(at - 5, 5, "this.") == 0 && (at == 5 || !is_word(text[at - 6])));
}

// ruby: the methods of Object, Kernel, Enumerable, Array, Hash, String,
// IO, Integer, Proc and MatchData, as the graph takes them.
const std::set<std::string>& ruby_core_methods() {
  static const std::set<std::string> names = {
      "to_s", "to_sym", "to_i", "to_a", "to_h", "to_proc", "inspect", "dup", "clone", "freeze", "frozen?", "nil?",
      "is_a?", "kind_of?", "instance_of?", "respond_to?", "send", "public_send", "tap", "then", "hash", "eql?",
      "equal?", "instance_variable_get", "instance_variable_set", "instance_eval", "class_eval", "const_get",
      "define_method", "extend", "object_id", "call", "arity", "each", "each_with_index", "each_with_object",
      "each_pair", "each_key", "each_value", "each_line", "map", "collect", "flat_map", "select", "filter", "reject",
      "find", "detect", "find_index", "include?", "any?", "all?", "none?", "count", "size", "length", "empty?",
      "first", "last", "push", "pop", "shift", "unshift", "concat", "compact", "flatten", "uniq", "sort", "sort_by",
      "min", "max", "min_by", "max_by", "sum", "reduce", "inject", "group_by", "partition", "zip", "join",
      "reverse", "index", "slice", "delete", "delete_if", "keep_if", "take", "drop", "keys", "values", "values_at",
      "key?", "has_key?", "has_value?", "fetch", "dig", "merge", "merge!", "update", "store", "transform_values",
      "transform_keys", "replace", "clear", "insert", "split", "strip", "lstrip", "rstrip", "chomp", "chop", "sub",
      "gsub", "sub!", "gsub!", "match", "match?", "scan", "tr", "downcase", "upcase", "capitalize", "start_with?",
      "end_with?", "bytesize", "bytes", "chars", "lines", "encode", "force_encoding", "encoding",
      "valid_encoding?", "unpack", "unpack1", "pack", "ljust", "rjust", "center", "ord", "chr", "read", "write",
      "close", "closed?", "gets", "puts", "print", "flush", "rewind", "seek", "eof?", "binmode", "times", "abs",
      "round", "floor", "ceil", "zero?", "succ", "captures", "pre_match", "post_match"};
  return names;
}

// ruby: whether the line's member call of `name` (`x.name`, `x&.name`,
// with or without parentheses) is a library's: on a constant that names
// none of `types` (the corpus's classes and modules), or a core method on
// any receiver but `self` or a constant of the corpus.
bool ruby_library_namesake(const std::string& text, const std::string& name, const std::set<std::string>& types) {
  const std::string dotted = "." + name;
  for (std::size_t at = text.find(dotted); at != std::string::npos; at = text.find(dotted, at + 1)) {
    const std::size_t after = at + dotted.size();
    if (after < text.size() && (is_word(text[after]) || text[after] == '?' || text[after] == '!')) continue;
    std::size_t end = at;
    if (end > 0 && text[end - 1] == '&') --end;
    std::size_t start = end;
    while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == ':')) --start;
    std::string receiver = text.substr(start, end - start);
    if (receiver.starts_with("::")) receiver.erase(0, 2);
    if (!receiver.empty() && std::isupper(static_cast<unsigned char>(receiver[0]))) {
      // By the whole path or a tail of it (`module Gem::Security`).
      for (std::size_t cut = 0; cut != std::string::npos; cut = receiver.find("::", cut)) {
        if (cut) cut += 2;
        if (types.count(receiver.substr(cut))) return false;
      }
      return true;
    }
    return receiver != "self" && ruby_core_methods().count(name);
  }
  return false;
}

// Whether line `at` of `lines`, a lone `name,` (`name`, `name = x,`, or a
// nested `key: { a, name },`), is an element of a destructuring pattern
// written over several lines: the
// nearest unclosed `{` above opens after `(`, `,` or `const`/`let`/`var`,
// and its `}` is followed by `=`, `:` or `)` and then `=>`, `{` or `:` (a
// parameter list, `}: Args) => {`), not by the end of a call's argument.
bool destructured_element(const std::vector<std::string>& lines, std::size_t at, const std::string& name) {
  std::string_view t = lines[at];
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  // A nested pattern on the line: `selectors: { selectQueryEntry, selectConfig },`.
  const std::size_t nested = t.find(": {");
  if (nested != std::string_view::npos && (t.ends_with("}") || t.ends_with("},"))) {
    const std::string inner(t.substr(nested + 3, t.rfind('}') - nested - 3));
    if (!has_word(inner, name) || inner.find(name + ":") != std::string::npos) return false;
  } else {
    if (!t.starts_with(name)) return false;
    std::string_view rest = t.substr(name.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!(rest.empty() || rest == "," ||
          (rest.starts_with("=") && !rest.starts_with("==") && !rest.starts_with("=>")))) {
      return false;
    }
  }
  // The `{` that opens the pattern, and what stands before it.
  int depth = 0;
  std::size_t open_line = std::string::npos;
  std::string before;
  for (std::size_t l = at; l-- > 0 && at - l <= 60 && open_line == std::string::npos;) {
    const std::string& u = lines[l];
    for (std::size_t c = u.size(); c-- > 0;) {
      if (u[c] == '}') ++depth;
      if (u[c] == '{' && depth-- == 0) {
        open_line = l;
        before = u.substr(0, c);
        break;
      }
    }
  }
  if (open_line == std::string::npos) return false;
  while (!before.empty() && before.back() == ' ') before.pop_back();
  const bool opens = before.ends_with("(") || before.ends_with(",") || before.ends_with("const") ||
                     before.ends_with("let") || before.ends_with("var");
  if (!opens) return false;
  depth = 0;
  for (std::size_t l = open_line + 1; l < lines.size() && l <= at + 60; ++l) {
    const std::string& u = lines[l];
    for (std::size_t c = 0; c < u.size(); ++c) {
      if (u[c] == '{') ++depth;
      if (u[c] != '}' || depth-- != 0) continue;
      std::string_view after = std::string_view(u).substr(c + 1);
      while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
      if (after.starts_with("=") && !after.starts_with("==")) return before.ends_with("const") ||
                                                                      before.ends_with("let") ||
                                                                      before.ends_with("var") ||
                                                                      after.starts_with("=>");
      if (after.starts_with(":")) return true;  // a typed pattern: a parameter
      if (!after.starts_with(")")) return false;
      after.remove_prefix(1);
      while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
      return after.starts_with("=>") || after.starts_with("{") || after.starts_with(":");
    }
  }
  return false;
}

// A JavaScript or TypeScript bare call of a name that a parameter or local
// declared between `from` and the call's line holds (`const procedure =
// ..; procedure(opts)`, `new Promise((resolve) => { .. resolve(x) })`, an
// element of a destructuring pattern over several lines): a call of that
// value, never of the repository's function of that name.
bool script_local_callee(const fs::path& file, long from, long line, const std::string& name) {
  std::ifstream in(file);
  std::string text;
  std::vector<std::string> lines;
  for (long number = 1; number <= line + 60 && std::getline(in, text); ++number) lines.push_back(text);
  for (long number = std::max(from, 1L); number <= line && number <= static_cast<long>(lines.size()); ++number) {
    if (destructured_element(lines, static_cast<std::size_t>(number - 1), name)) return true;
  }
  // A parameter on a line of its own in the function's head (`function
  // handleReset(\n  reset: () => void,\n  ..\n) {`), up to the line that
  // opens its body.
  for (long number = std::max(from, 1L) + 1; number <= line && number <= static_cast<long>(lines.size()); ++number) {
    std::string_view head = lines[static_cast<std::size_t>(number - 2)];
    while (!head.empty() && (head.back() == ' ' || head.back() == '\r')) head.remove_suffix(1);
    if (head.ends_with('{')) break;
    std::string_view own = lines[static_cast<std::size_t>(number - 1)];
    while (!own.empty() && own.front() == ' ') own.remove_prefix(1);
    if (own.starts_with("...")) own.remove_prefix(3);
    if (!own.starts_with(name) || (own.size() > name.size() && is_word(own[name.size()]))) continue;
    own.remove_prefix(name.size());
    if (own.starts_with('?')) own.remove_prefix(1);
    while (!own.empty() && own.front() == ' ') own.remove_prefix(1);
    if (own.empty() || own.front() == ':' || own.front() == ',' || own.front() == ')' ||
        (own.front() == '=' && !own.starts_with("==") && !own.starts_with("=>"))) {
      return true;
    }
  }
  for (long number = 1; number <= line && number <= static_cast<long>(lines.size()); ++number) {
    text = lines[static_cast<std::size_t>(number - 1)];
    if (number < from) continue;
    // `const { a, name } = x` on one line.
    for (const std::string keyword : {"const {", "let {", "var {"}) {
      const std::size_t open = text.find(keyword);
      const std::size_t close = open == std::string::npos ? open : text.find('}', open);
      if (close == std::string::npos || text.find('=', close) == std::string::npos) continue;
      const std::string inside = text.substr(open + keyword.size(), close - open - keyword.size());
      if (has_word(inside, name) && inside.find(name + ":") == std::string::npos) return true;
    }
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && is_word(text[at - 1])) || (end < text.size() && is_word(text[end]))) continue;
      std::size_t b = at;
      while (b > 0 && text[b - 1] == ' ') --b;
      for (const std::string keyword : {"const", "let", "var"}) {
        if (b >= keyword.size() && text.compare(b - keyword.size(), keyword.size(), keyword) == 0 &&
            (b == keyword.size() || !is_word(text[b - keyword.size() - 1]))) {
          return true;
        }
      }
      std::size_t e = end;
      while (e < text.size() && text[e] == ' ') ++e;
      if (text.compare(e, 2, "=>") == 0) return true;
      // A parameter: inside the parentheses of an arrow function or a
      // function expression on this line.
      const std::size_t open = text.rfind('(', at);
      const std::size_t close = text.find(')', end);
      if (open == std::string::npos || close == std::string::npos || text.find_first_of("()", open + 1) < at) continue;
      std::size_t after = close + 1;
      while (after < text.size() && text[after] == ' ') ++after;
      std::string before = text.substr(0, open);
      while (!before.empty() && (before.back() == ' ' || is_word(before.back()))) {
        if (before.ends_with("function")) break;
        before.pop_back();
      }
      if (text.compare(after, 2, "=>") == 0 || before.ends_with("function")) return true;
      // A class or object method's parameter (`_destroy (err, callback) {`,
      // `run(cb: Cb): void {`): only the method's words before the parentheses.
      if (before.empty() && (text.compare(after, 1, "{") == 0 || text.compare(after, 1, ":") == 0)) {
        std::string head = text.substr(0, open);
        while (!head.empty() && head.back() == ' ') head.pop_back();
        std::size_t word = head.size();
        while (word > 0 && is_word(head[word - 1])) --word;
        static const std::set<std::string> kStatements = {"if", "while", "for", "switch", "with", "return", "await",
                                                          "typeof", "new", "else", "do", "void", "yield", "throw"};
        std::string tail = text.substr(after);
        while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\r')) tail.pop_back();
        if (word < head.size() && !kStatements.count(head.substr(word)) && tail.ends_with('{')) return true;
      }
    }
  }
  return false;
}

// A C++ member call on a receiver that the file, or a header it includes,
// declares with a `std::` type (`std::string buf;`, `const std::vector<T>&
// v`, `std::shared_ptr<logger> default_logger_;`), or with a name that
// stands for one there (cpp_std_alias): the library's. A standard
// container's method name (through `.` or `->`) needs one such declaration
// of the receiver's name; any other name (through `.` only: `p->f()` on a
// `std::unique_ptr<T>` calls T's f) needs every declaration of that name
// to be one, since the name may be declared again with another type.
bool cpp_std_namesake(const std::string& text, const std::string& name, const std::string& file) {
  // A call written through std (`std::system_error(ec, m)`, `::std::string(p)`)
  // is the standard library's.
  if (const std::size_t at = call_position(text, name); at != std::string::npos && at >= 5 &&
                                                         text.compare(at - 5, 5, "std::") == 0 &&
                                                         (at == 5 || !is_word(text[at - 6]))) {
    return true;
  }
  static const std::set<std::string> kContainer = {
      "begin", "end",   "size",  "empty", "data",     "push_back",  "reserve",   "resize",   "find",
      "insert", "erase", "clear", "get",   "at",       "front",      "back",      "count",    "swap",
      "c_str", "append", "pop_back", "pop_front", "push_front", "emplace_back", "emplace", "max_size"};
  const bool container = kContainer.count(name) != 0;
  const std::size_t at = call_position(text, name);
  if (at == std::string::npos) return false;
  // `Traits::length(s)` where the file's template parameter `class Traits =
  // std::char_traits<CharT>` (or an alias) names a std type: std's.
  if (at >= 3 && text.compare(at - 2, 2, "::") == 0 && is_word(text[at - 3])) {
    std::size_t start = at - 2;
    while (start > 0 && is_word(text[start - 1])) --start;
    if (start == 0 || text[start - 1] != ':') return cpp_std_alias(text.substr(start, at - 2 - start), file);
  }
  std::size_t end = 0;
  if (at >= 1 && text[at - 1] == '.') {
    end = at - 1;
  } else if (at >= 2 && text.compare(at - 2, 2, "->") == 0 && container) {
    end = at - 2;
  } else {
    return false;
  }
  std::size_t start = end;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, end - start);
  if (receiver.empty()) return false;
  static const std::set<std::string, std::less<>> kNoType = {"return", "else", "case", "throw", "delete", "new",
                                                             "sizeof", "co_return", "co_yield", "goto", "const",
                                                             "typename", "operator", "do"};
  bool std_declared = false, other_declared = false;
  for (std::size_t pos = file.find(receiver); pos != std::string::npos; pos = file.find(receiver, pos + 1)) {
    if ((pos > 0 && is_word(file[pos - 1])) ||
        (pos + receiver.size() < file.size() && is_word(file[pos + receiver.size()]))) {
      continue;
    }
    std::size_t b = pos;
    while (b > 0 && (file[b - 1] == ' ' || file[b - 1] == '\t' || file[b - 1] == '&' || file[b - 1] == '*')) --b;
    if (b > 0 && file[b - 1] == '>') {  // back over the template arguments
      int depth = 0;
      for (std::size_t guard = 0; b > 0 && guard < 300; ++guard) {
        const char c = file[--b];
        if (c == '>') ++depth;
        if (c == '<' && --depth == 0) break;
        if (c == ';' || c == '{' || c == '}') break;
      }
      if (depth != 0) continue;
    }
    const std::size_t type_end = b;
    while (b > 0 && (is_word(file[b - 1]) || file[b - 1] == ':')) --b;
    const std::string_view type = std::string_view(file).substr(b, type_end - b);
    // `: alloc_(a)` (an initializer), `return x`, `case 1`: no type.
    if (type.empty() || kNoType.count(type) || std::isdigit(static_cast<unsigned char>(type[0])) ||
        std::none_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) ||
        type.ends_with(':')) {
      continue;
    }
    if (type.starts_with("std::") || type.starts_with("::std::") ||
        (type_end < pos && cpp_std_alias(std::string(type), file))) {
      std_declared = true;
      if (container) return true;
    } else {
      other_declared = true;
    }
  }
  return std_declared && !other_declared;
}

// Whether `file` declares `name` as an alias of a dependent type:
// `typedef typename X<T>::type name;` or `using name = typename X<T>::type;`
// (what it stands for depends on a template parameter).
bool cpp_dependent_alias(const std::string& name, const std::string& file) {
  for (std::size_t pos = file.find(name); pos != std::string::npos; pos = file.find(name, pos + 1)) {
    if ((pos > 0 && is_word(file[pos - 1])) || (pos + name.size() < file.size() && is_word(file[pos + name.size()]))) {
      continue;
    }
    std::size_t after = pos + name.size();
    while (after < file.size() && (file[after] == ' ' || file[after] == '\t')) ++after;
    if (after < file.size() && file[after] == ';') {
      // `typedef typename ... name;`: the statement from its start.
      const std::size_t start = file.find_last_of(";{}", pos);
      const std::string_view statement(file.data() + (start == std::string::npos ? 0 : start + 1),
                                       pos - (start == std::string::npos ? 0 : start + 1));
      const std::size_t first = statement.find_first_not_of(" \t\r\n");
      if (first != std::string_view::npos && statement.substr(first).starts_with("typedef typename ")) return true;
    } else if (after < file.size() && file[after] == '=') {
      // `using name = typename ...;`
      std::size_t before = pos;
      while (before > 0 && (file[before - 1] == ' ' || file[before - 1] == '\t')) --before;
      std::size_t value = after + 1;
      while (value < file.size() && (file[value] == ' ' || file[value] == '\t')) ++value;
      if (before >= 5 && file.compare(before - 5, 5, "using") == 0 && file.compare(value, 9, "typename ") == 0) {
        return true;
      }
    }
  }
  return false;
}

// A C++ member call (`alloc.allocate(1)`, `n->swap_children(p)`) on a
// receiver whose nearest declaration above the call in its file (`before`,
// the file's text up to the call's line) is written with an alias of a
// dependent type that the file or a header it includes (`all`) declares
// (`allocator_type& alloc = *this;` beside `typedef typename
// allocator_rebind<A, node>::type allocator_type;`): what it calls depends
// on a template argument, so no reading of the code names the callee.
bool cpp_dependent_receiver(const std::string& text, std::size_t call, const std::string& before,
                            const std::string& all) {
  std::size_t end = 0;
  if (call != std::string::npos && call >= 1 && text[call - 1] == '.') {
    end = call - 1;
  } else if (call != std::string::npos && call >= 2 && text.compare(call - 2, 2, "->") == 0) {
    end = call - 2;
  } else {
    return false;
  }
  std::size_t start = end;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, end - start);
  if (receiver.empty() || (start > 0 && (text[start - 1] == '.' || text[start - 1] == '>' || text[start - 1] == ')'))) {
    return false;
  }
  for (std::size_t pos = before.rfind(receiver); pos != std::string::npos;
       pos = pos == 0 ? std::string::npos : before.rfind(receiver, pos - 1)) {
    if ((pos > 0 && is_word(before[pos - 1])) ||
        (pos + receiver.size() < before.size() && is_word(before[pos + receiver.size()]))) {
      continue;
    }
    // A declaration: `Type name` then `=`, `;`, `,`, `)` or `(`.
    std::size_t after = pos + receiver.size();
    while (after < before.size() && (before[after] == ' ' || before[after] == '\t')) ++after;
    if (after >= before.size() || std::string_view("=;,)(").find(before[after]) == std::string_view::npos ||
        before.compare(after, 2, "==") == 0) {
      continue;
    }
    std::size_t b = pos;
    while (b > 0 && (before[b - 1] == ' ' || before[b - 1] == '\t' || before[b - 1] == '&' || before[b - 1] == '*')) {
      --b;
    }
    const std::size_t type_end = b;
    while (b > 0 && (is_word(before[b - 1]) || before[b - 1] == ':')) --b;
    const std::string type = before.substr(b, type_end - b);
    if (type.empty() || type_end == pos || !std::isalpha(static_cast<unsigned char>(type[0])) || type == "return" ||
        type == "const" || type == "typename" || type == "else" || type == "case") {
      continue;
    }
    return cpp_dependent_alias(type, all);  // the nearest declaration decides
  }
  return false;
}

bool cpp_file(const std::string& rel) {
  const std::string ext = fs::path(rel).extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".hxx" || ext == ".cc" || ext == ".cpp" ||
         ext == ".cxx";
}

bool script_file(const std::string& rel) {
  const std::string ext = fs::path(rel).extension().string();
  return ext == ".js" || ext == ".mjs" || ext == ".cjs" || ext == ".jsx" || ext == ".ts" || ext == ".tsx";
}

// Whether a script file writes `name` as a value (`this.f = f`, `{ f: f }`,
// `= f;`), not only calls or declares it.
bool script_written_as_value(const fs::path& file, const std::string& name) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at > 0 && is_word(text[at - 1])) || (end < text.size() && is_word(text[end]))) continue;
    std::size_t b = at;
    while (b > 0 && text[b - 1] == ' ') --b;
    std::size_t e = end;
    while (e < text.size() && text[e] == ' ') ++e;
    const bool after_value = b > 0 && (text[b - 1] == '=' || text[b - 1] == ':') &&
                             !(b > 1 && (text[b - 2] == '=' || text[b - 2] == '!'));
    if (after_value && (e >= text.size() || text[e] != '(')) return true;
  }
  return false;
}

// A C++ call written from the global namespace (`::CreateThread(h)`, not
// `Ns::f(`, `T<A>::f(`): it names a function declared at namespace scope,
// never a class's member.
bool cpp_rooted_call(const std::string& text, std::size_t call) {
  return call != std::string::npos && call >= 2 && text.compare(call - 2, 2, "::") == 0 &&
         (call == 2 || (!is_word(text[call - 3]) && text[call - 3] != '>' && text[call - 3] != ':'));
}

// A C++ member initializer at `call` on the line: the name follows the `:`
// that closes a constructor's parameters (`) : value(s)`, `) noexcept :
// value(s)`, or a line starting with `:`), or a `,` at the start of a line
// of initializers (`, other_(t) {}`). Not `::`, nor `? a : f(x)`.
bool cpp_member_initializer(const std::string& text, std::size_t call) {
  std::size_t end = call;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (end == 0) return false;
  const std::string before = text.substr(0, end - 1);
  const std::size_t first = before.find_first_not_of(" \t");
  if (text[end - 1] == ',') return first == std::string::npos;
  if (text[end - 1] != ':' || (end >= 2 && text[end - 2] == ':')) return false;
  if (first == std::string::npos) return true;
  std::string head = before.substr(0, before.find_last_not_of(" \t") + 1);
  for (const char* word : {"noexcept", "override", "const"}) {
    const std::string w(word);
    if (head.ends_with(w) && (head.size() == w.size() || !is_word(head[head.size() - w.size() - 1]))) {
      head.resize(head.size() - w.size());
      head.resize(head.find_last_not_of(" \t") + 1);
    }
  }
  return !head.empty() && head.back() == ')' && head.find('?') == std::string::npos;
}

// Whether line `number` of a Rust file lies inside a `macro_rules!`
// definition's body: replacement text like a C `#define`, whose calls
// (`<$ty>::splat(0.0)`) name no function until the macro is expanded.
// Braces are counted outside strings, characters and line comments.
bool rust_macro_rules_line(const fs::path& file, long number) {
  static std::map<fs::path, std::vector<std::pair<long, long>>> bodies_by_file;
  auto cached = bodies_by_file.find(file);
  if (cached == bodies_by_file.end()) {
    std::vector<std::pair<long, long>> bodies;
    std::ifstream in(file);
    long line = 0, start = 0;
    int depth = 0;
    bool pending = false;  // `macro_rules! name` read, its `{` not yet
    for (std::string text; std::getline(in, text);) {
      ++line;
      if (depth == 0 && !pending) {
        const std::size_t at = text.find("macro_rules!");
        if (at == std::string::npos || (at > 0 && is_word(text[at - 1]))) continue;
        pending = true;
        start = line;
      }
      for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') break;
        if (c == '"') {
          for (++i; i < text.size() && text[i] != '"'; ++i) i += text[i] == '\\';
          continue;
        }
        if (c == '\'' && i + 2 < text.size() && (text[i + 2] == '\'' || text[i + 1] == '\\')) {
          i = text.find('\'', i + 2);
          if (i == std::string::npos) break;
          continue;
        }
        if (c == '{' || c == '(' || c == '[') {
          if (pending && c == '{') pending = false;
          if (!pending) ++depth;
        } else if ((c == '}' || c == ')' || c == ']') && depth > 0 && --depth == 0) {
          bodies.emplace_back(start, line);
        }
      }
    }
    cached = bodies_by_file.emplace(file, std::move(bodies)).first;
  }
  return std::any_of(cached->second.begin(), cached->second.end(),
                     [&](const auto& body) { return body.first <= number && number <= body.second; });
}

// A Rust function head whose parameters, read to their end, hold no
// `self` (`fn offset<T>(base: usize) -> ..`): no method, so never what a
// member call `p.offset(1)` calls (that is std's namesake). A head cut off
// before its parameters end counts as a method.
bool rust_head_without_self(const std::string& head) {
  std::size_t at = head.find("fn ");
  if (at == std::string::npos) return false;
  at += 3;
  while (at < head.size() && (is_word(head[at]) || head[at] == ' ')) ++at;
  int angle = 0;
  for (; at < head.size() && (angle > 0 || head[at] == '<'); ++at) {
    if (head[at] == '<') ++angle;
    if (head[at] == '>' && head[at - 1] != '-') --angle;
  }
  if (at >= head.size() || head[at] != '(') return false;
  const std::size_t close = head.find(')', at);
  if (close == std::string::npos) return false;
  std::string first = head.substr(at + 1, close - at - 1);
  first = first.substr(0, first.find(','));
  std::size_t k = first.find_first_not_of(" \t&");
  if (k != std::string::npos && first[k] == '\'') {
    k = first.find(' ', k);
    k = k == std::string::npos ? k : first.find_first_not_of(' ', k);
  }
  if (k != std::string::npos && first.compare(k, 4, "mut ") == 0) k = first.find_first_not_of(' ', k + 4);
  return k == std::string::npos || first.compare(k, 4, "self") != 0 ||
         (k + 4 < first.size() && is_word(first[k + 4]));
}

bool python_other_receiver(const std::string& text, std::size_t call);

bool python_str_method_call(const std::string& text, std::size_t call, const std::string& name) {
  // Only names a repository's own classes rarely define: replace, split,
  // join, format, encode, decode, translate, title and center stay counted.
  static const std::set<std::string> kStrMethods = {
      "rsplit", "strip", "lstrip", "rstrip", "startswith", "endswith", "lower", "upper", "splitlines",
      "partition", "rpartition", "ljust", "rjust", "casefold", "expandtabs", "zfill", "capitalize",
      "isdigit", "isalpha", "isspace",
      // a set's (`self.declared.union(names)`)
      "union", "intersection", "difference", "symmetric_difference", "issubset", "issuperset", "isdisjoint"};
  return kStrMethods.count(name) && python_other_receiver(text, call);
}

// python: a member call (`x.m(..)`) whose receiver is not self, cls,
// super or a class (capitalised).
bool python_other_receiver(const std::string& text, std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver == "self" || receiver == "cls" || receiver == "super") return false;
  // `Emoji.replace(..)`: a class's own method.
  return receiver.empty() || !std::isupper(static_cast<unsigned char>(receiver.front()));
}

// Whether a Rust type as written (`NonNull<ErrorImpl>`, `fmt::Formatter<'_>`,
// `core::ptr::NonNull<T>`, `*const u8`, `usize`) is std's, core's or
// alloc's: a path rooted there, a primitive or raw pointer, a prelude type,
// or a name (or module) a `use` of std, core or alloc brings into the file,
// that the file does not define itself. A smart pointer that derefs to what
// it holds (`Box<T>`, `Arc<T>`, `Rc<T>`, `Pin<P>`, guards, `Cow`,
// `ManuallyDrop`) is not: the repository's methods are called through it.
bool rust_std_written_type(const std::vector<std::string>& lines, const std::string& type) {
  std::size_t end = 0;
  while (end < type.size() && (is_word(type[end]) || type[end] == ':')) ++end;
  const std::string head = type.substr(0, end);
  if (type.starts_with("*const ") || type.starts_with("*mut ")) return true;
  if (head.empty()) return false;
  const std::size_t last_colon = head.rfind("::");
  const std::string last = last_colon == std::string::npos ? head : head.substr(last_colon + 2);
  static const std::set<std::string> kDerefs = {"Box", "Rc", "Arc", "Pin", "Cow", "ManuallyDrop", "Ref", "RefMut",
                                                "MutexGuard", "RwLockReadGuard", "RwLockWriteGuard",
                                                "AssertUnwindSafe"};
  if (kDerefs.count(last)) return false;
  const std::string first = head.substr(0, head.find("::"));
  if (first == "std" || first == "core" || first == "alloc") return true;
  static const std::set<std::string> kPrimitives = {"bool", "char", "f32",  "f64",  "i8",   "i16",   "i32",  "i64",
                                                    "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize"};
  static const std::set<std::string> kPrelude = {"Option", "Result", "Vec", "String"};
  if (head == first && (kPrimitives.count(first) || kPrelude.count(first))) return true;
  // The file's own definition of the name wins over any `use`.
  for (const std::string& line : lines) {
    for (const char* keyword : {"struct ", "enum ", "trait ", "type ", "union ", "mod "}) {
      const std::size_t at = line.find(keyword);
      if (at == std::string::npos || (at > 0 && is_word(line[at - 1]))) continue;
      const std::size_t name = at + std::strlen(keyword);
      if (line.compare(name, first.size(), first) == 0 &&
          (name + first.size() >= line.size() || !is_word(line[name + first.size()]))) {
        return false;
      }
    }
  }
  // `use core::fmt;`, `use std::ptr::{self, NonNull};`, a group over lines.
  std::string statement;
  for (const std::string& line : lines) {
    const std::size_t lead = line.find_first_not_of(" \t");
    if (statement.empty()) {
      if (lead == std::string::npos) continue;
      std::string rest = line.substr(lead);
      if (rest.starts_with("pub ")) rest = rest.substr(4);
      if (rest.starts_with("pub(crate) ")) rest = rest.substr(11);
      if (!rest.starts_with("use std::") && !rest.starts_with("use core::") && !rest.starts_with("use alloc::")) {
        continue;
      }
      statement = rest;
    } else {
      statement += " " + line;
    }
    if (statement.find(';') == std::string::npos) continue;
    // The name brought in or a module on the path (`fmt` of `use
    // core::fmt::Debug` is std's module too); a statement renaming
    // anything is passed over.
    if (has_word(statement, first) && !has_word(statement, "as")) {
      return true;
    }
    statement.clear();
  }
  return false;
}

std::string rust_impl_type_above(const std::vector<std::string>& lines, long line);

// Whether `name` is a method a std smart pointer written as `type` defines
// on itself, found before anything it derefs to: `as_mut`, `set` of a
// `Pin<..>`, `as_ref`, `clone` of a `Box<..>`, `Rc<..>` or `Arc<..>`.
bool rust_pointer_own_method(const std::string& type, const std::string& name) {
  std::string head = type.substr(0, type.find('<'));
  if (const std::size_t colon = head.rfind("::"); colon != std::string::npos) head = head.substr(colon + 2);
  static const std::set<std::string> kPin = {"as_mut",    "as_ref",     "set",           "get_mut",
                                             "get_ref",   "into_ref",   "into_inner",    "get_unchecked_mut",
                                             "as_deref_mut", "map_unchecked", "map_unchecked_mut"};
  static const std::set<std::string> kOwning = {"as_ref", "as_mut", "borrow", "borrow_mut", "clone"};
  if (head == "Pin") return kPin.count(name) != 0;
  if (head == "Box" || head == "Rc" || head == "Arc") return kOwning.count(name) != 0;
  return false;
}

// The type a Rust function head above line `number` writes for `self`
// (`mut self: Pin<&mut Self>`), or empty for `self`, `&self`, `&mut self`.
std::string rust_self_type_above(const std::vector<std::string>& lines, long number) {
  for (long at = number; at >= 1 && at >= number - 300; --at) {
    const std::string& line = lines[at - 1];
    std::size_t fn = line.find("fn ");
    if (fn == std::string::npos || (fn > 0 && is_word(line[fn - 1]))) continue;
    std::string head;
    for (long k = at; k <= number && k < at + 12; ++k) {
      head += lines[k - 1] + " ";
      if (lines[k - 1].find('{') != std::string::npos) break;
    }
    const std::size_t self = head.find("self:");
    if (self == std::string::npos || (self > 0 && is_word(head[self - 1]))) return {};
    const std::size_t type = head.find_first_not_of(' ', self + 5);
    return type == std::string::npos ? std::string() : head.substr(type);
  }
  return {};
}

// Whether a Rust member call's receiver (`scratch.clear()`,
// `self.scratch.clear()`) is declared, nearest above the call or else as a
// field anywhere in the file, with a standard collection or string type
// (`scratch: Vec<u8>`, `pointer: &str`, `x: &mut [Limb]`), or with any type
// of std, core or alloc that holds no repository value it derefs to
// (rust_std_written_type: `ptr: NonNull<T>`, `f: &mut fmt::Formatter`),
// or with a std smart pointer whose own method it names (`self.as_mut()` on
// `self: Pin<&mut Self>`, rust_pointer_own_method): the call is std's.
bool rust_std_receiver(const fs::path& file, long number, const std::string& text, std::size_t call) {
  if (call < 1 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty() && text.find_first_not_of(" \t") != call - 1) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  if (static_cast<long>(lines.size()) < number) return false;
  // A chain broken before its dot (`self.serialization\n    .extend(..)`):
  // the receiver ends the line above.
  if (start == call - 1 && text.find_first_not_of(" \t") == call - 1 && number > 1) {
    std::string above = lines[number - 2];
    while (!above.empty() && (above.back() == ' ' || above.back() == '\t' || above.back() == '\r')) above.pop_back();
    if (above.empty() || !is_word(above.back())) return false;
    const std::size_t lead = above.find_first_not_of(" \t");
    const std::string joined = above.substr(lead) + text.substr(call - 1);
    return rust_std_receiver(file, number - 1, joined, above.size() - lead + 1);
  }
  std::size_t name_end = call;
  while (name_end < text.size() && is_word(text[name_end])) ++name_end;
  const std::string name = text.substr(call, name_end - call);
  // `self.as_mut()` in `fn poll(mut self: Pin<&mut Self>, ..)`: Pin's own.
  // `self.as_ref()` in `impl<S> Subscriber for Box<S>`: Box's own.
  if (receiver == "self") {
    const std::string written = rust_self_type_above(lines, number);
    return rust_pointer_own_method(written.empty() ? rust_impl_type_above(lines, number) : written, name);
  }
  // `this.stream.as_mut()` after `let mut this = self.project();`, where
  // the struct marks the field `#[pin]`: the projection holds a `Pin`.
  if (start >= 2 && text[start - 1] == '.' && rust_pointer_own_method("Pin", name)) {
    std::size_t owner_start = start - 1;
    while (owner_start > 0 && is_word(text[owner_start - 1])) --owner_start;
    const std::string owner = text.substr(owner_start, start - 1 - owner_start);
    bool projected = false;
    for (long at = number; !owner.empty() && owner != "self" && at >= 1 && at >= number - 300 && !projected; --at) {
      const std::string& line = lines[at - 1];
      for (const std::string& let : {"let " + owner + " =", "let mut " + owner + " ="}) {
        const std::size_t pos = line.find(let);
        if (pos != std::string::npos && (pos == 0 || !is_word(line[pos - 1])) &&
            line.find(".project()", pos) != std::string::npos) {
          projected = true;
        }
      }
    }
    for (std::size_t at = 0; projected && at < lines.size(); ++at) {
      if (lines[at].find("#[pin]") == std::string::npos) continue;
      std::string field = lines[at].substr(lines[at].find("#[pin]") + 6);
      if (field.find_first_not_of(" \t") == std::string::npos && at + 1 < lines.size()) field = lines[at + 1];
      const std::size_t lead = field.find_first_not_of(" \t");
      if (lead == std::string::npos) continue;
      field = field.substr(lead);
      if (field.starts_with("pub ")) field = field.substr(4);
      if (field.starts_with(receiver) && field.size() > receiver.size() &&
          field.compare(receiver.size(), 1, ":") == 0) {
        return true;
      }
    }
  }
  // `self.ptr`: only a field's declaration (`pub ptr: NonNull<T>,` at the
  // start of its line) types it, never a parameter or local named alike.
  const bool self_field = start >= 5 && text.compare(start - 5, 5, "self.") == 0;
  auto declared = [&](const std::string& line) -> std::optional<std::string> {
    if (self_field) {
      std::size_t lead = line.find_first_not_of(" \t");
      if (lead != std::string::npos && line.compare(lead, 11, "pub(crate) ") == 0) lead += 11;
      if (lead != std::string::npos && line.compare(lead, 4, "pub ") == 0) lead += 4;
      if (lead == std::string::npos || line.compare(lead, receiver.size(), receiver) != 0) return std::nullopt;
    }
    for (std::size_t pos = line.find(receiver); pos != std::string::npos; pos = line.find(receiver, pos + 1)) {
      const std::size_t after = pos + receiver.size();
      if ((pos > 0 && (is_word(line[pos - 1]) || line[pos - 1] == '.')) || after >= line.size() ||
          is_word(line[after])) {
        continue;
      }
      std::size_t k = line.find_first_not_of(" \t", after);
      if (k == std::string::npos || line[k] != ':' || line.compare(k, 2, "::") == 0) continue;
      std::string type = line.substr(k + 1);
      // A field set in a struct literal (`ptr: self.ptr.cast(),`) is a
      // value, not the field's declaration: read on.
      if (const std::size_t lead = type.find_first_not_of(" \t");
          lead != std::string::npos && (type.compare(lead, 4, "self") == 0 || type.find('(') < type.find('='))) {
        continue;
      }
      for (bool again = true; again;) {
        again = false;
        const std::size_t lead = type.find_first_not_of(" \t");
        type = lead == std::string::npos ? std::string() : type.substr(lead);
        for (const std::string prefix : {"&", "mut ", "'a ", "'de ", "'b "}) {
          if (type.starts_with(prefix)) {
            type = type.substr(prefix.size());
            again = true;
          }
        }
        // Any other lifetime (`&'s mut Vec<u8>`).
        if (!again && type.starts_with('\'')) {
          std::size_t end = 1;
          while (end < type.size() && is_word(type[end])) ++end;
          if (end > 1 && end < type.size() && type[end] == ' ') {
            type = type.substr(end + 1);
            again = true;
          }
        }
      }
      return type;
    }
    return std::nullopt;
  };
  std::optional<std::string> type;
  for (long at = number; at >= 1 && at >= number - 300 && !type; --at) type = declared(lines[at - 1]);
  for (std::size_t at = 0; at < lines.size() && !type; ++at) type = declared(lines[at]);
  if (!type) return false;
  if (rust_pointer_own_method(*type, name)) return true;
  for (const std::string std_type : {"Vec<", "String", "str", "[", "BTreeMap<", "HashMap<", "VecDeque<", "Box<[",
                                     "Box<str>"}) {
    if (type->starts_with(std_type)) {
      if (std_type == "str" || std_type == "String") return type->size() == std_type.size() || !is_word((*type)[std_type.size()]);
      return true;
    }
  }
  return rust_std_written_type(lines, *type);
}

// A Rust call of a method of std's Iterator on a chain from a collection's
// `iter()` (`into_iter()`, `chars()`, `windows(2)` and the like) through
// Iterator methods (`right.iter().copied().position(f)`): std's iterator.
bool rust_std_iterator_chain_site(const std::string& text, std::size_t call) {
  static const std::set<std::string> kSources = {"iter",  "iter_mut", "into_iter", "windows", "chunks",
                                                 "chars", "bytes",    "lines",     "keys",    "values",
                                                 "drain", "char_indices", "split_whitespace"};
  static const std::set<std::string> kIterator = {
      "all", "any", "sum", "product", "rev", "min", "max", "min_by", "max_by", "min_by_key", "max_by_key", "count",
      "fold", "filter", "filter_map", "flat_map", "flatten", "map", "zip", "enumerate", "skip", "take", "chain",
      "cloned", "copied", "position", "rposition", "find", "find_map", "for_each", "collect", "last", "nth",
      "step_by", "inspect", "partial_cmp", "cmp", "eq", "ne", "lt", "le", "gt", "ge", "peekable", "scan",
      "take_while", "skip_while", "map_while", "fuse", "unzip", "partition", "try_fold", "try_for_each", "reduce"};
  if (call == std::string::npos || call < 1 || text[call - 1] != '.') return false;
  std::size_t end = call;
  while (end < text.size() && is_word(text[end])) ++end;
  if (!kIterator.count(text.substr(call, end - call))) return false;
  std::size_t at = call - 1;  // the dot before the method
  for (int step = 0; step < 16; ++step) {
    if (at < 2 || text[at - 1] != ')') return false;
    int depth = 0;
    std::size_t open = at - 1;
    for (std::size_t i = at; i-- > 0;) {
      if (text[i] == ')') ++depth;
      if (text[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
    if (depth != 0) return false;
    std::size_t start = open;
    while (start > 0 && is_word(text[start - 1])) --start;
    const std::string name = text.substr(start, open - start);
    if (start == 0 || text[start - 1] != '.') return false;
    if (kSources.count(name)) return true;
    if (!kIterator.count(name)) return false;
    at = start - 1;
  }
  return false;
}

// A Rust member call on std's formatting builders or on a library's value
// made in the function: on a chain through a `fmt::Formatter` builder
// (`fmt.debug_struct("X").field("a", &a).finish()`, its lines joined), on a
// local bound to one (`let mut b = f.debug_tuple("X");` before
// `b.finish()`), or on a local bound to what a type of another crate makes
// (`let mut h = FnvHasher::default();` after `use fnv::FnvHasher;`, where
// `library_type` tells such a type).
template <typename LibraryType>
bool rust_library_builder_site(const std::vector<std::string>& lines, long number, const std::string& text,
                               std::size_t call, const LibraryType& library_type) {
  static const std::string kBuilders[] = {".debug_struct(", ".debug_tuple(", ".debug_list(", ".debug_map(",
                                          ".debug_set("};
  auto builds = [&](const std::string& code) {
    return std::any_of(std::begin(kBuilders), std::end(kBuilders),
                       [&](const std::string& b) { return code.find(b) != std::string::npos; });
  };
  if (call == std::string::npos || call < 1 || text[call - 1] != '.') return false;
  // The statement up to the call: the line, and the lines above it while
  // the chain goes on from them (`.field(..)` lines under `fmt.debug_struct(..)`).
  std::string statement = text.substr(0, call);
  for (long at = number - 1; at >= 1 && at >= number - 20; --at) {
    const std::string& above = lines[at - 1];
    const std::size_t lead = statement.find_first_not_of(" \t");
    if (lead == std::string::npos || statement[lead] != '.') break;
    statement = above + statement;
  }
  if (builds(statement)) return true;
  // The receiver: a local bound above.
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty() || (start > 0 && text[start - 1] == '.')) return false;
  for (long at = number; at >= 1 && at >= number - 100; --at) {
    const std::string& line = lines[at - 1];
    for (const std::string let : {"let " + receiver + " = ", "let mut " + receiver + " = "}) {
      const std::size_t pos = line.find(let);
      if (pos == std::string::npos || (pos > 0 && is_word(line[pos - 1]))) continue;
      const std::string value = line.substr(pos + let.size());
      if (builds(value)) return true;
      std::size_t end = 0;
      while (end < value.size() && is_word(value[end])) ++end;
      const std::string type = value.substr(0, end);
      return !type.empty() && std::isupper(static_cast<unsigned char>(type[0])) && value.compare(end, 2, "::") == 0 &&
             library_type(type);
    }
  }
  return false;
}

// A Rust member call on what a call returns (`WorkerThread::current().as_ref()`,
// `take().unwrap()`, `decode_utf8(&buf[..n]).unwrap()`,
// `self.restore_state(s).unwrap()`), its arguments on the line: the called
// function's name and the type written before it (empty when none).
std::pair<std::string, std::string> rust_returning_callee(const std::string& text, std::size_t call) {
  if (call == std::string::npos || call < 4 || text[call - 1] != '.' || text[call - 2] != ')') return {};
  std::size_t open = call - 2;
  for (int depth = 0; open-- > 0;) {
    if (text[open] == ')') ++depth;
    if (text[open] == '(' && depth-- == 0) break;
  }
  if (open == std::string::npos || open == 0) return {};
  std::size_t start = open;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::size_t name_end = open;
  if (start >= 5 && text.compare(start - 5, 5, "self.") == 0 && (start == 5 || !is_word(text[start - 6]))) {
    return {text.substr(start, name_end - start), ""};
  }
  std::string type;
  if (start >= 3 && text.compare(start - 2, 2, "::") == 0) {
    std::size_t from = start - 2;
    while (from > 0 && is_word(text[from - 1])) --from;
    type = text.substr(from, start - 2 - from);
    if (type.empty() || !std::isupper(static_cast<unsigned char>(type[0]))) return {};
  } else if (start > 0 && (text[start - 1] == '.' || text[start - 1] == ':')) {
    return {};  // a method of some other receiver, a module's path
  }
  return {text.substr(start, name_end - start), type};
}

// The self type of the `impl` block nearest above `line` (1-based) of a
// Rust file's lines: `impl<T> Foo<T> {` and `impl Bar for Foo {` give Foo.
std::string rust_impl_type_above(const std::vector<std::string>& lines, long line) {
  for (long at = std::min<long>(line, static_cast<long>(lines.size())); at >= 1; --at) {
    const std::string& text = lines[at - 1];
    const std::size_t lead = text.find_first_not_of(" \t");
    if (lead == std::string::npos || lead > 0 || !(text.compare(lead, 5, "impl ") == 0 || text.compare(lead, 5, "impl<") == 0)) {
      continue;
    }
    std::string head = text.substr(lead + 4);
    head = past_impl_generics(head);
    if (const std::size_t f = head.find(" for "); f != std::string::npos) head = head.substr(f + 5);
    const std::size_t first = head.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    std::size_t end = first;
    while (end < head.size() && is_word(head[end])) ++end;
    return head.substr(first, end - first);
  }
  return {};
}

// The module folder of a Rust function written without `pub` in an
// inherent impl (`impl Either { fn project(..) }` at column 0 above it):
// only the function's own file and the files below that folder see it.
// Nothing for any other function.
std::optional<std::string> rust_private_impl_module(const fs::path& file, const std::string& rel, long line,
                                                    const std::string& head) {
  const std::size_t lead = head.find_first_not_of(" \t");
  if (lead == std::string::npos) return std::nullopt;
  if (head.compare(lead, 3, "pub") == 0 && head.compare(lead, 9, "pub(self)") != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (long at = std::min<long>(line - 1, static_cast<long>(lines.size())); at >= 1; --at) {
    const std::string& text = lines[at - 1];
    if (text.empty() || text[0] == ' ' || text[0] == '\t' || text.starts_with("//")) continue;
    if (!(text.starts_with("impl ") || text.starts_with("impl<")) || text.find(" for ") != std::string::npos) {
      return std::nullopt;
    }
    const std::string name = fs::path(rel).filename().string();
    const std::string folder = fs::path(rel).parent_path().generic_string();
    if (name == "mod.rs" || name == "lib.rs" || name == "main.rs") return folder;
    return rel.substr(0, rel.size() - 3);
  }
  return std::nullopt;
}

// Whether a Rust function's head as written (`pub(super) fn current() ->
// *const WorkerThread`) returns a raw pointer, an `Option` or a `Result`:
// the methods called on what it returns are core's (`as_ref`, `map`).
bool rust_returns_core_type(const std::string& head) {
  const std::size_t arrow = head.rfind("->");
  if (arrow == std::string::npos) return false;
  std::string type = head.substr(arrow + 2);
  type = type.substr(std::min(type.size(), type.find_first_not_of(" \t")));
  if (type.starts_with("*const ") || type.starts_with("*mut ") || type.starts_with("Option<") ||
      type.starts_with("Result<")) {
    return true;
  }
  // A string of std's (`-> &str`, `-> &'a str`, `-> String`): str's methods.
  for (const std::string prefix : {"&'static ", "&'a ", "&'_ ", "&mut ", "&"}) {
    if (type.starts_with(prefix)) {
      type = type.substr(prefix.size());
      break;
    }
  }
  std::size_t end = 0;
  while (end < type.size() && is_word(type[end])) ++end;
  const std::string plain = type.substr(0, end);
  return plain == "str" || plain == "String";
}

// Whether a Rust member call's receiver is a literal or a cast written on
// the line (`"file://".to_owned()`, `0.0f64.to_bits()`, `(n as u64).pow(2)`):
// a primitive's, which has no method of the corpus but through a trait.
bool rust_literal_receiver_site(const std::string& text, std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  const char before = text[call - 2];
  if (before == '"') return true;
  std::size_t start = call - 1;
  while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == '.')) --start;
  if (start < call - 1 && std::isdigit(static_cast<unsigned char>(text[start]))) return true;
  // A range of an index (`first[0..1].to_owned()`): a slice or a str.
  if (before == ']') {
    const std::size_t open = text.rfind('[', call - 2);
    return open != std::string::npos && open > 0 && is_word(text[open - 1]) &&
           text.substr(open, call - 1 - open).find("..") != std::string::npos;
  }
  if (before != ')') return false;
  int depth = 0;
  for (std::size_t at = call - 2; at + 1 > 0; --at) {
    if (text[at] == ')') ++depth;
    if (text[at] == '(' && --depth == 0) {
      const std::string inner = text.substr(at + 1, call - 3 - at);
      const std::size_t as = inner.rfind(" as ");
      return as != std::string::npos && at > 0 && !is_word(text[at - 1]) &&
             inner.find_first_of("()", as) == std::string::npos;
    }
  }
  return false;
}

// The impl a Rust function at `line` (1-based) sits in, read from its
// file's lines: the nearest line above at column 0 that is code, when it
// opens an `impl` and the function is one level in (`    fn`). Its self
// type's name (`Window` of `impl<T: AsMut<[u8]>> AsMut<[u8]> for
// Window<T>`) and its trait's last segment (`AsMut`), empty for an
// inherent impl; nothing for a function anywhere else (a trait's default
// method, a free function, an impl inside a module or macro).
struct RustImplOwner {
  std::string type;
  std::string trait;
};
std::optional<RustImplOwner> rust_impl_owner(const std::vector<std::string>& lines, long line) {
  if (line < 1 || line > static_cast<long>(lines.size())) return std::nullopt;
  const std::string& own = lines[line - 1];
  // One level into the impl, which may sit in an inline module (`mod m {`).
  const std::size_t indent = own.find_first_not_of(' ');
  if (indent == std::string::npos || indent < 4 || indent % 4 != 0) return std::nullopt;
  for (long at = line - 1; at >= 1; --at) {
    const std::string& whole = lines[at - 1];
    const std::size_t lead = whole.find_first_not_of(' ');
    if (lead == std::string::npos || lead > indent - 4 || whole[lead] == '\t') continue;
    const std::string text = whole.substr(lead);
    if (lead < indent - 4) return std::nullopt;
    // `impl<B> Buf for Prioritized<B>` over `where`, its bounds and `{`.
    if (text.starts_with("//") || text.starts_with("#[") || text == "{" || text.starts_with("where")) continue;
    std::string head = text;
    if (head.starts_with("unsafe ")) head = head.substr(7);
    if (!(head.starts_with("impl ") || head.starts_with("impl<"))) return std::nullopt;
    head = head.substr(4);
    head = past_impl_generics(head);
    RustImplOwner owner;
    auto name_at = [&](std::size_t from) {
      from = head.find_first_not_of(" \t", from);
      if (from == std::string::npos) return std::string();
      // `for &'a str`, `for &mut T`: the referent.
      while (from < head.size() && head[from] == '&') {
        from = head.find_first_not_of(" \t", from + 1);
        if (from != std::string::npos && head[from] == '\'') {
          while (from < head.size() && head[from] != ' ') ++from;
          from = head.find_first_not_of(" \t", from);
        }
        if (from != std::string::npos && head.compare(from, 4, "mut ") == 0) from = head.find_first_not_of(" \t", from + 4);
        if (from == std::string::npos) return std::string();
      }
      std::size_t end = from;
      while (end < head.size() && (is_word(head[end]) || head[end] == ':')) ++end;
      std::string name = head.substr(from, end - from);
      if (const std::size_t colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
      return name;
    };
    if (const std::size_t f = head.find(" for "); f != std::string::npos) {
      owner.trait = name_at(0);
      owner.type = name_at(f + 5);
    } else {
      owner.type = name_at(0);
    }
    if (owner.type.empty()) return std::nullopt;
    return owner;
  }
  return std::nullopt;
}

// What a Rust member call's receiver is written as, read from the file's
// lines (`number` is the call's line): `self` gives its impl's type, or
// the type its head writes (`self: Pin<&mut Self>` gives Pin); a
// parameter or local gives the type written for it (`id: &span::Id` gives
// `span::Id`); a field the type the file's struct fields of its name
// agree on. A receiver nothing types is untyped: what a call returns
// (`waker.take().unwrap_or_else(..)`, `(*p).as_ref()`), a chain's next
// line (`.and_then(NonZeroUsize::new)`), what `.await` gives, a closure's
// parameter, a `let` without a type, a pattern's binding (`Some(x)`, `ref
// x`). Anything else (a name no line above declares) is not known.
// The first segment of the path a Rust method call's receiver chain starts
// from, when it starts with a path call (`tokio_test` of `tokio_test::io::
// Builder::new().read(&b).build()`, `NonNull` of `NonNull::new(p)?.as_ptr()`,
// also with the chain's earlier links on
// the lines above: `tokio::runtime::Builder::new_current_thread()` then
// `.build()`); for a path from `crate`, `self` or `super`, the type
// segment before the call instead (`Record` of `crate::log::Record::
// builder().line(n)`); empty for any other receiver.
std::string rust_chain_path_head(const std::vector<std::string>& lines, long number, const std::string& text,
                                 std::size_t call) {
  if (call < 1 || text[call - 1] != '.' || number < 1 || number > static_cast<long>(lines.size())) return {};
  std::string chain = text.substr(0, call - 1);
  // A link on a line of its own: the links above it, a few lines up.
  for (long above = number - 1; above >= 1 && number - above <= 8; --above) {
    const std::size_t lead = chain.find_first_not_of(" \t");
    if (lead != std::string::npos && chain[lead] != '.') break;
    std::string line = lines[above - 1];
    // A comment between the links.
    if (const std::size_t code = line.find_first_not_of(" \t"); code != std::string::npos &&
                                                              line.compare(code, 2, "//") == 0) {
      continue;
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    chain = line + (lead == std::string::npos ? std::string() : chain.substr(lead));
  }
  // Back over the links: names, `.`, `::`, `?` and bracketed groups.
  std::size_t start = chain.size();
  while (start > 0) {
    const char c = chain[start - 1];
    if (is_word(c) || c == '.' || c == ':' || c == '?') {
      --start;
    } else if (c == ')' || c == ']' || c == '>') {
      const char open = c == ')' ? '(' : c == ']' ? '[' : '<';
      int depth = 0;
      std::size_t k = start;
      for (; k > 0; --k) {
        if (chain[k - 1] == c) ++depth;
        if (chain[k - 1] == open && --depth == 0) break;
      }
      if (k == 0) return {};
      start = k - 1;
    } else {
      break;
    }
  }
  const std::string receiver = chain.substr(start);
  const std::size_t colons = receiver.find("::");
  if (colons == std::string::npos || colons == 0 || receiver.find('(') == std::string::npos) return {};
  const std::string head = receiver.substr(0, colons);
  // `NonNull::new(p).ok_or(..)?.cast().as_ptr()`: a type's own path call,
  // the type as the head.
  const bool type_head = std::isupper(static_cast<unsigned char>(head[0])) && head != "Self" &&
                         receiver.find("::", colons + 2) > receiver.find('(');
  if (!std::all_of(head.begin(), head.end(), [](char c) { return is_word(c); }) ||
      !(type_head || std::islower(static_cast<unsigned char>(head[0])))) {
    return {};
  }
  if (receiver.find('.') != std::string::npos && receiver.find('(') > receiver.find('.')) return {};
  if (head == "crate" || head == "self" || head == "super") {
    const std::string path = receiver.substr(0, receiver.find('('));
    const std::size_t last = path.rfind("::");
    const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : path.rfind("::", last - 1);
    const std::string type = before == std::string::npos ? std::string() : path.substr(before + 2, last - before - 2);
    if (!type.empty() && std::isupper(static_cast<unsigned char>(type[0])) && type != "Self") return type;
  }
  return head;
}

enum class RustReceiver { unknown, untyped, typed };
// rust: one of std's primitive types (`str` of `impl PartialOrd<Authority>
// for &'a str`, whose `self.as_bytes()` is str's).
bool rust_primitive_type(const std::string& name) {
  static const std::set<std::string> kPrimitives = {"bool", "char", "str",   "u8",  "u16", "u32",
                                                    "u64",  "u128", "usize", "i8",  "i16", "i32",
                                                    "i64",  "i128", "isize", "f32", "f64"};
  return kPrimitives.count(name) != 0;
}

std::pair<RustReceiver, std::string> rust_receiver_written(const std::vector<std::string>& lines, long number,
                                                           const std::string& text, std::size_t call) {
  if (call < 1 || text[call - 1] != '.' || number < 1 || number > static_cast<long>(lines.size())) {
    return {RustReceiver::unknown, {}};
  }
  const std::size_t dot = call - 1;
  if (text.find_first_not_of(" \t") == dot) return {RustReceiver::untyped, {}};
  const char end = dot > 0 ? text[dot - 1] : ' ';
  if (end == ')' || end == ']' || end == '?' || end == '}') return {RustReceiver::untyped, {}};
  std::size_t start = dot;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, dot - start);
  if (receiver.empty() || std::isdigit(static_cast<unsigned char>(receiver[0]))) return {RustReceiver::unknown, {}};
  if (start > 0 && text[start - 1] == ':') return {RustReceiver::unknown, {}};
  // The head of a written type: `&'a mut Pin<&mut S>` gives Pin.
  auto head_of = [](std::string type) {
    for (bool again = true; again;) {
      again = false;
      const std::size_t lead = type.find_first_not_of(" \t");
      type = lead == std::string::npos ? std::string() : type.substr(lead);
      if (type.starts_with("&") || type.starts_with("mut ") || type.starts_with("dyn ")) {
        type = type.substr(type[0] == '&' ? 1 : 4);
        again = true;
      } else if (type.starts_with("'")) {
        std::size_t k = 1;
        while (k < type.size() && is_word(type[k])) ++k;
        type = type.substr(k);
        again = true;
      }
    }
    std::size_t stop = 0;
    while (stop < type.size() && (is_word(type[stop]) || type[stop] == ':')) ++stop;
    // `h2::RecvStream` stays whole: a path names a type, never a generic.
    return type.substr(0, stop);
  };
  auto upper_last = [](const std::string& head) {
    const std::size_t colons = head.rfind("::");
    const std::size_t at = colons == std::string::npos ? 0 : colons + 2;
    return at < head.size() && std::isupper(static_cast<unsigned char>(head[at]));
  };
  // A field (`self.stream`, `this.peeked`, `self.get_mut().stream`): the
  // type the file's struct fields of that name agree on (`stream:
  // Option<St>,`), if any.
  if (start > 0 && text[start - 1] == '.') {
    if (receiver == "await") return {RustReceiver::untyped, {}};  // what a future gives
    std::string agreed;
    for (const std::string& line : lines) {
      std::size_t lead = line.find_first_not_of(" \t");
      if (lead == std::string::npos || line.back() != ',') continue;
      for (const char* prefix : {"#[pin] ", "pub(crate) ", "pub(super) ", "pub "}) {
        if (line.compare(lead, std::strlen(prefix), prefix) == 0) lead += std::strlen(prefix);
      }
      if (line.compare(lead, receiver.size(), receiver) != 0 || line.compare(lead + receiver.size(), 2, ": ") != 0) {
        continue;
      }
      // A value set in a struct literal (`pre: None,`, `pre: Some(buf),`)
      // is no declaration.
      // A tuple inside a type (`Option<(usize, Waker)>,`) is no value.
      std::string written = line.substr(lead + receiver.size() + 2);
      const std::size_t value = written.find_first_of("({\"");
      if (written == "None," || (value != std::string::npos && value < written.find('<'))) continue;
      // A smart pointer derefs to what it holds: `Pin<Box<Option<Bs>>>`
      // is read as the Option it holds (a held trait object stays the
      // pointer's: any impl of the trait).
      static const std::set<std::string> kHolders = {"Box", "Pin", "Rc", "Arc"};
      std::string held = written;
      while (kHolders.count(head_of(held)) && held.find('<') != std::string::npos) {
        held = held.substr(held.find('<') + 1);
      }
      if (head_of(held) == "Option" || head_of(held) == "Result") written = held;
      const std::string head = head_of(written);
      if (!upper_last(head)) continue;  // `cached_headers: &mut self.state.cached_headers,`
      if (!agreed.empty() && agreed != head) {
        return {RustReceiver::unknown, {}};
      }
      agreed = head;
    }
    if (agreed.empty()) return {RustReceiver::unknown, {}};
    return {RustReceiver::typed, agreed};
  }
  if (receiver == "self") {
    const std::string written = rust_self_type_above(lines, number);
    if (!written.empty()) return {RustReceiver::typed, head_of(written)};
    // The function around the call is one level into an impl.
    for (long at = number; at >= 1 && at >= number - 300; --at) {
      const std::string& line = lines[at - 1];
      const std::size_t fn = line.find("fn ");
      if (fn == std::string::npos || (fn > 0 && is_word(line[fn - 1]))) continue;
      if (const auto owner = rust_impl_owner(lines, at)) return {RustReceiver::typed, owner->type};
      return {RustReceiver::unknown, {}};
    }
    return {RustReceiver::unknown, {}};
  }
  // The nearest declaration above the call, the call's own line read up to
  // the receiver (`|x| x.as_mut()`).
  for (long at = number; at >= 1 && at >= number - 300; --at) {
    const std::string line = at == number ? text.substr(0, start) : lines[at - 1];
    for (std::size_t pos = line.rfind(receiver); pos != std::string::npos;
         pos = pos == 0 ? std::string::npos : line.rfind(receiver, pos - 1)) {
      const std::size_t after = pos + receiver.size();
      if ((pos > 0 && (is_word(line[pos - 1]) || line[pos - 1] == '.')) || (after < line.size() && is_word(line[after]))) {
        continue;
      }
      std::size_t before = pos;
      while (before > 0 && line[before - 1] == ' ') --before;
      std::string left = line.substr(0, before);
      if (left.ends_with("mut")) {
        left.resize(left.size() - 3);
        while (!left.empty() && left.back() == ' ') left.pop_back();
      }
      const std::size_t next = line.find_first_not_of(' ', after);
      const char follow = next == std::string::npos ? '\n' : line[next];
      const bool let = left.ends_with("let") && (left.size() == 3 || !is_word(left[left.size() - 4]));
      // `x: T` among parameters or in a let; a field set in a struct
      // literal (`Self::First { f: future }`) names no type.
      if (follow == ':' && line.compare(next, 2, "::") != 0) {
        const std::string head = head_of(line.substr(next + 1));
        static const std::set<std::string> kLower = {"bool", "char", "f32", "f64", "i8", "i16", "i32", "i64", "i128",
                                                     "isize", "u8", "u16", "u32", "u64", "u128", "usize", "str"};
        if (upper_last(head) || kLower.count(head)) {
          return {RustReceiver::typed, head};
        }
        continue;
      }
      // `let chunk = chunk.as_ref();`: the new local is not yet in scope.
      if (let && at == number) continue;
      if (let) return {RustReceiver::untyped, {}};
      // `let Owner { iter, meta } = self;`: a field of a written struct.
      if (const std::size_t at = left.rfind("let "); at != std::string::npos && left.find('{', at) != std::string::npos &&
                                                      left.find('=', at) == std::string::npos) {
        return {RustReceiver::unknown, {}};
      }
      // `|x|`, `|x, cx|`, `|mut x|` (not the body after it: `|v| x.f(v)`),
      // `Some(x) =>`, `if let Ok(x) =`, `for x in`.
      if ((left.ends_with("|") || left.ends_with(",")) && (follow == '|' || follow == ',') &&
          line.rfind('|', pos) != std::string::npos) {
        return {RustReceiver::untyped, {}};
      }
      const bool by_ref = left.ends_with("ref") && (left.size() == 3 || !is_word(left[left.size() - 4]));
      if ((left.ends_with("(") && (follow == ')' || follow == ',')) || left.ends_with("for") || by_ref) {
        return {RustReceiver::untyped, {}};
      }
    }
  }
  return {RustReceiver::unknown, {}};
}

// The trait of an impl nested in a function around the Rust function at
// `line` (`impl<'de> serde::de::Visitor<'de> for ValueVisitor {` inside
// `fn deserialize`) when it is another crate's: its path starts with a
// name the corpus never declares (`names`), or a `use` of another crate
// brings its first segment in (`use serde::de;`); else empty.
std::string rust_nested_library_trait(const std::vector<std::string>& lines, long line,
                                      const std::set<std::string>& names) {
  if (line < 1 || line > static_cast<long>(lines.size())) return {};
  const std::size_t own = lines[line - 1].find_first_not_of(' ');
  if (own == std::string::npos || own <= 4) return {};
  for (long at = line - 1; at >= 1; --at) {
    const std::string& text = lines[at - 1];
    const std::size_t lead = text.find_first_not_of(' ');
    if (lead == std::string::npos || lead >= own) continue;
    if (text.compare(lead, 5, "impl<") != 0 && text.compare(lead, 5, "impl ") != 0) return {};
    std::string head = text.substr(lead + 4);
    head = past_impl_generics(head);
    const std::size_t f = head.find(" for ");
    if (f == std::string::npos) return {};
    const std::size_t from = head.find_first_not_of(' ');
    std::size_t end = from;
    while (end < f && (is_word(head[end]) || head[end] == ':')) ++end;
    const std::string trait = from < end ? head.substr(from, end - from) : std::string();
    const std::string first = trait.substr(0, trait.find("::"));
    if (first.empty()) return {};
    if (trait.find("::") != std::string::npos && first != "crate" && first != "self" && first != "super" &&
        !names.count(first)) {
      return trait;
    }
    for (const std::string& use : lines) {
      const std::size_t u = use.find_first_not_of(' ');
      if (u == std::string::npos || use.compare(u, 4, "use ") != 0) continue;
      const std::string path = use.substr(u + 4);
      if (path.starts_with("crate::") || path.starts_with("self::") || path.starts_with("super::")) continue;
      if (path.ends_with("::" + first + ";")) return trait;
    }
    return {};
  }
  return {};
}

// Whether `found` holds for one of the file's `use` statements, each
// joined over its lines up to the `;`.
template <typename Found>
bool rust_any_use_statement(const std::vector<std::string>& lines, const Found& found) {
  std::string statement;
  for (const std::string& line : lines) {
    const std::size_t lead = line.find_first_not_of(" \t");
    if (statement.empty() && (lead == std::string::npos || !(line.compare(lead, 4, "use ") == 0 ||
                                                             line.compare(lead, 8, "pub use ") == 0))) {
      continue;
    }
    statement += " " + line;
    if (statement.find(';') == std::string::npos) continue;
    if (found(statement)) return true;
    statement.clear();
  }
  return false;
}

// Whether a `use` of the file brings `name` in (`use tokio::runtime::Runtime;`):
// a type of another crate, not a generic parameter.
bool rust_used_name(const std::vector<std::string>& lines, const std::string& name) {
  return rust_any_use_statement(lines, [&](const std::string& statement) { return has_word(statement, name); });
}

// Whether a `use` of the file brings the function `name` in from a crate
// outside the corpus (`use tracing::subscriber::with_default;`, `use
// tracing_core::dispatcher::{set_default, Dispatch};`): a bare call of it
// is that crate's function, whatever the corpus names so. `local` tells
// whether a path's first segment names a crate, module or item of the
// corpus.
template <typename Local>
bool rust_name_used_from_other_crate(const std::vector<std::string>& lines, const std::string& name,
                                     const Local& local) {
  return rust_any_use_statement(lines, [&](const std::string& statement) {
    const std::string path = statement.substr(statement.find("use ") + 4);
    const std::size_t start = path.find_first_not_of(" :");
    if (start == std::string::npos) return false;
    std::size_t end = start;
    while (end < path.size() && is_word(path[end])) ++end;
    const std::string head = path.substr(start, end - start);
    if (head.empty() || head == "crate" || head == "self" || head == "super" || local(head)) return false;
    // The name as a leaf of the path: not followed by `::`.
    for (std::size_t at = path.find(name, end); at != std::string::npos; at = path.find(name, at + 1)) {
      const std::size_t after = at + name.size();
      if ((at > 0 && is_word(path[at - 1])) || (after < path.size() && is_word(path[after]))) continue;
      if (path.compare(after, 2, "::") == 0) continue;
      return true;
    }
    return false;
  });
}

// Whether `name` is a method core's Option, Result or Pin defines
// (`unwrap_or_else`, `and_then`, `as_mut`): a repository namesake is
// reached only through a receiver whose type is written.
bool rust_core_method_name(const std::string& name) {
  static const std::set<std::string> kCore = {
      "and",          "and_then",       "as_deref",      "as_deref_mut",      "as_mut",        "as_pin_mut",
      "as_pin_ref",   "as_ref",         "cloned",        "copied",            "err",           "expect",
      "expect_err",   "filter",         "flatten",       "get_or_insert",     "get_or_insert_with", "get_mut",
      "get_ref",      "get_unchecked_mut", "insert",     "inspect",           "inspect_err",   "into_inner",
      "into_ref",     "is_err",         "is_none",       "is_ok",             "is_some",       "iter",
      "iter_mut",     "map",            "map_err",       "map_or",            "map_or_else",   "map_unchecked",
      "map_unchecked_mut", "ok",        "ok_or",         "ok_or_else",        "or",            "or_else",
      "replace",      "set",            "take",          "transpose",         "unwrap",        "unwrap_err",
      "unwrap_or",    "unwrap_or_default", "unwrap_or_else", "unwrap_unchecked", "xor",         "zip"};
  return kCore.count(name) != 0;
}

// Whether a Go member call's receiver holds a standard library type: the
// nearest declaration above the call (`b := &bytes.Buffer{}`, `var b
// bytes.Buffer`, `b *bytes.Buffer` among a func's parameters, `b :=
// new(bytes.Buffer)`; an assignment keeps it) names `pkg.T` where the file imports "pkg", a path
// without a dot (`buf.Bytes()` is the buffer's, whatever the repository
// names Bytes).
bool go_library_receiver(const fs::path& file, long number, const std::string& text, std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty() || (start > 0 && text[start - 1] == '.')) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (static_cast<long>(lines.size()) < number && std::getline(in, line)) lines.push_back(line);
  }
  if (static_cast<long>(lines.size()) < number) return false;
  // The type written right after `at` in `line`: `*bytes.Buffer`, `&bytes.Buffer{`, `new(bytes.Buffer)`.
  auto type_after = [](const std::string& line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '*' || line[at] == '&')) ++at;
    if (line.compare(at, 4, "new(") == 0) at += 4;
    std::size_t end = at;
    while (end < line.size() && (is_word(line[end]) || line[end] == '.')) ++end;
    return line.substr(at, end - at);
  };
  std::string type;
  for (long at = number - 1; at >= 1 && at >= number - 400 && type.empty(); --at) {
    const std::string& line = lines[at - 1];
    for (std::size_t pos = line.find(receiver); pos != std::string::npos; pos = line.find(receiver, pos + 1)) {
      const std::size_t after = pos + receiver.size();
      if ((pos > 0 && (is_word(line[pos - 1]) || line[pos - 1] == '.')) || (after < line.size() && is_word(line[after]))) {
        continue;
      }
      const std::string before = line.substr(0, pos);
      const std::size_t lead = before.find_first_not_of(" \t");
      const std::string head = lead == std::string::npos ? std::string() : before.substr(lead);
      std::size_t k = line.find_first_not_of(" \t", after);
      if (k == std::string::npos) continue;
      // (`b = x` keeps b's declared type: read on.)
      if (line.compare(k, 2, ":=") == 0) {
        type = type_after(line, k + 2);
      } else if (head == "var " || head.ends_with("(") || head.ends_with(", ")) {
        // `var b T`, or a parameter `(b *T` / `, b *T`.
        if (head != "var " && line.find("func") == std::string::npos) continue;
        type = type_after(line, k);
      }
      if (!type.empty()) break;
    }
  }
  const std::size_t dot = type.find('.');
  if (dot == std::string::npos || dot == 0 || type.find('.', dot + 1) != std::string::npos) return false;
  const std::string package = type.substr(0, dot);
  // The file imports "package" or ".../package" from the standard library.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string path = line.substr(open + 1, close - open - 1);
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string first = path.substr(0, path.find('/'));
    // An import spec ends its line with the path.
    if (last == package && first.find('.') == std::string::npos && line.find_last_not_of(" \t\r") == close) {
      return true;
    }
    if (line.starts_with("func ")) break;  // past the imports
  }
  return false;
}

// A Go call `pkg.Name(` whose qualifier is a plain name the file imports
// from the standard library ("net/http" for `http.HandlerFunc(h)`): the
// library's function or type, whatever the repository names Name.
bool go_library_package_call(const fs::path& file, const std::string& text, std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string package = text.substr(start, call - 1 - start);
  if (package.empty() || (start > 0 && text[start - 1] == '.')) return false;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("func ")) break;  // past the imports
    const std::size_t open = line.find('"');
    const std::size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    if (close == std::string::npos || line.find_last_not_of(" \t\r") != close) continue;
    const std::string path = line.substr(open + 1, close - open - 1);
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == package && path.substr(0, path.find('/')).find('.') == std::string::npos) return true;
  }
  return false;
}

// The type written for `name` as a parameter or local between lines `from`
// and `line` of a script file: `name: T`, `name?: T`, `name = new T(`
// (T's leading name, `ns.T` by its first part); empty when none is written.
std::string script_written_type(const fs::path& file, long from, long line, const std::string& name) {
  std::ifstream in(file);
  std::string text;
  for (long number = 1; number <= line && std::getline(in, text); ++number) {
    if (number < from) continue;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && (is_word(text[at - 1]) || text[at - 1] == '.')) || (end < text.size() && is_word(text[end]))) {
        continue;
      }
      std::size_t k = end;
      if (k < text.size() && text[k] == '?') ++k;
      while (k < text.size() && text[k] == ' ') ++k;
      if (k >= text.size()) continue;
      if (text[k] == ':') {
        ++k;
      } else if (text[k] == '=' && text.compare(k, 2, "==") != 0 && text.compare(k, 2, "=>") != 0) {
        k = text.find_first_not_of(' ', k + 1);
        if (k == std::string::npos || text.compare(k, 4, "new ") != 0) continue;
        k += 4;
      } else {
        continue;
      }
      while (k < text.size() && text[k] == ' ') ++k;
      if (text.compare(k, 9, "readonly ") == 0) k += 9;
      std::size_t e = k;
      while (e < text.size() && is_word(text[e])) ++e;
      if (e > k) return text.substr(k, e - k);
    }
  }
  return {};
}

// The first name of a member call's receiver chain (`type` for
// `type.contentMatch.findWrapping(`), or empty when the chain holds a call
// or an index (`f().g(`, `a[0].g(`) or no receiver stands before `call`.
std::string receiver_head(const std::string& text, std::size_t call) {
  if (call == std::string::npos || call < 2 || text[call - 1] != '.') return {};
  std::size_t start = call - 1;
  while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == '.')) --start;
  if (start > 0 && (text[start - 1] == ')' || text[start - 1] == ']' || text[start - 1] == '?')) return {};
  const std::string chain = text.substr(start, call - 1 - start);
  return chain.substr(0, chain.find('.'));
}

// `t.error(err)` in `test('..', function (t) {` where `test` is a name the
// file binds from a package (tape, tap, node:test): a method of the object
// the package passes its callback, never the corpus's namesake. The
// nearest function head above the call that takes `head` decides.
bool script_package_callback_receiver(const fs::path& file, long line, const std::string& head,
                                      const std::set<std::string>& packages) {
  if (head.empty() || head == "this" || packages.empty()) return false;
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string text;
  for (long number = 1; number <= line && std::getline(in, text); ++number) lines.push_back(std::move(text));
  const std::string forms[] = {"function (" + head + ")", "function (" + head + ",", "function(" + head + ")",
                               "function(" + head + ",",  "(" + head + ") =>",        " " + head + " =>"};
  // `(t, done) =>`: a list of parameters, not a call's arguments (`equal(t, 1)`).
  auto arrow_list = [&](const std::string& own) {
    const std::string open = "(" + head + ", ";
    for (std::size_t at = own.find(open); at != std::string::npos; at = own.find(open, at + 1)) {
      const std::size_t close = own.find(')', at);
      if ((at == 0 || !is_word(own[at - 1])) && close != std::string::npos && own.compare(close, 4, ") =>") == 0) {
        return true;
      }
    }
    return false;
  };
  for (long number = static_cast<long>(lines.size()); number >= 1 && number > line - 400; --number) {
    const std::string& own = lines[static_cast<std::size_t>(number - 1)];
    bool takes = arrow_list(own);
    for (const std::string& form : forms) takes = takes || own.find(form) != std::string::npos;
    if (!takes) continue;
    // The call the function is passed to opens the line: `test(`, `tap.test(`.
    const std::size_t start = own.find_first_not_of(" \t");
    std::size_t end = start;
    while (end < own.size() && (is_word(own[end]) || own[end] == '.')) ++end;
    if (start == std::string::npos || end == start || end >= own.size() || own[end] != '(') return false;
    const std::string callee = own.substr(start, end - start);
    return packages.count(callee.substr(0, callee.find('.'))) != 0;
  }
  return false;
}

// The names a Python file's imports bind to modules anywhere in it:
// `import a.b` binds a, `import a.b as c` c, and `from p import (x, y as
// z)` (over several lines too) x and z where they name a module or package
// of the corpus (`p/x.py`, `p/y/`), not a value of one.
std::set<std::string> python_imported_modules(const fs::path& file, const fs::path& root) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  bool open = false;  // inside `from p import (`
  fs::path from_dir;  // the folder of p
  auto add_modules = [&](const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
      if (is_word(c)) {
        word += c;
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "as" || words[i] == "import") continue;
      const std::string bound = i + 2 < words.size() && words[i + 1] == "as" ? words[i + 2] : words[i];
      if (fs::exists(from_dir / (words[i] + ".py")) || fs::is_directory(from_dir / words[i])) names.insert(bound);
      if (i + 2 < words.size() && words[i + 1] == "as") i += 2;
    }
  };
  while (std::getline(in, line)) {
    const std::string code = line.substr(0, line.find('#'));
    const std::size_t first = code.find_first_not_of(" \t");
    if (open) {
      add_modules(code);
      if (code.find(')') != std::string::npos) open = false;
      continue;
    }
    if (first == std::string::npos) continue;
    const std::string body = code.substr(first);
    if (body.starts_with("import ")) {
      // `import a.b.c as d, e.f`: d and e.
      std::string rest = body.substr(7);
      std::size_t at = 0;
      while (at <= rest.size()) {
        std::size_t comma = rest.find(',', at);
        if (comma == std::string::npos) comma = rest.size();
        std::string item = rest.substr(at, comma - at);
        const std::size_t as = item.find(" as ");
        std::string bound = as == std::string::npos ? item.substr(0, item.find('.')) : item.substr(as + 4);
        bound.erase(std::remove_if(bound.begin(), bound.end(), [](char c) { return !is_word(c); }), bound.end());
        if (!bound.empty()) names.insert(bound);
        at = comma + 1;
      }
    } else if (body.starts_with("from ")) {
      const std::size_t imp = body.find(" import ");
      if (imp == std::string::npos) continue;
      std::string module = body.substr(5, imp - 5);
      module.erase(std::remove(module.begin(), module.end(), ' '), module.end());
      // The package's folder: beside the file for `.`, up one for each
      // further dot; from the corpus root (which may be the package
      // itself) otherwise.
      std::size_t dots = 0;
      while (dots < module.size() && module[dots] == '.') ++dots;
      fs::path dir = dots ? file.parent_path() : root;
      for (std::size_t d = 1; d < dots; ++d) dir = dir.parent_path();
      std::string rest = module.substr(dots);
      if (!dots && (rest == root.filename().string() || rest.starts_with(root.filename().string() + "."))) {
        rest = rest.substr(std::min(rest.size(), root.filename().string().size() + 1));
      }
      for (char& c : rest) {
        if (c == '.') c = '/';
      }
      from_dir = rest.empty() ? dir : dir / rest;
      const std::string list = body.substr(imp + 8);
      add_modules(list);
      if (list.find('(') != std::string::npos && list.find(')') == std::string::npos) open = true;
    }
  }
  return names;
}

// Whether `name` is a parameter or local of a Python function around line
// `number`: in the parameters of an enclosing `def` (over several lines
// too), or bound above the call inside it (`name = ..`, `for name in`,
// `as name`, `name, b = ..`).
bool python_local_callee(const fs::path& file, long number, const std::string& name) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (static_cast<long>(lines.size()) < number && std::getline(in, line)) lines.push_back(line);
  }
  if (static_cast<long>(lines.size()) < number) return false;
  auto indent = [](const std::string& line) { return line.find_first_not_of(" \t"); };
  std::size_t least = indent(lines[number - 1]);
  bool passed_def = false;  // past the call's own function: only its outer blocks' lines bind
  for (long at = number - 1; at >= 1; --at) {
    const std::string& line = lines[at - 1];
    const std::size_t first = indent(line);
    if (first == std::string::npos) continue;
    const std::string body = line.substr(first);
    // `):` closing a head written over several lines is no statement.
    if (body[0] == ')' || body[0] == ']' || body[0] == '}') continue;
    const bool def = body.starts_with("def ") || body.starts_with("async def ");
    if (first < least) {
      least = first;
      // A class body binds nothing for the functions in it; the function
      // around the class does.
      if (body.starts_with("class ")) {
        if (first == 0) return false;
        passed_def = true;
        continue;
      }
      if (def) {
        // The parameter list, up to its closing `):`.
        std::string head;
        for (long l = at; l <= number && l <= static_cast<long>(lines.size()); ++l) {
          head += lines[l - 1] + " ";
          if (lines[l - 1].find("):") != std::string::npos || lines[l - 1].find(") ->") != std::string::npos) break;
        }
        const std::size_t open = head.find('(');
        if (open != std::string::npos) {
          int depth = 0;
          std::string param;
          for (std::size_t i = open + 1; i < head.size(); ++i) {
            const char c = head[i];
            if (depth == 0 && (c == ',' || c == ')')) {
              std::size_t b = param.find_first_not_of(" *");
              std::size_t e = b;
              while (e < param.size() && is_word(param[e])) ++e;
              if (b != std::string::npos && param.substr(b, e - b) == name) return true;
              param.clear();
              if (c == ')') break;
              continue;
            }
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            param += c;
          }
        }
        if (first == 0) return false;
        passed_def = true;
        continue;
      }
      if (first == 0) return false;
    }
    if (def || (passed_def && first > least)) continue;
    if (body.starts_with(name)) {
      std::size_t k = name.size();
      if (k < body.size() && is_word(body[k])) continue;
      while (k < body.size() && body[k] == ' ') ++k;
      // `name = ..`, `name: T = ..`, `name, other = ..`.
      const std::size_t eq = body.find(" = ", k);
      if (k < body.size() && ((body[k] == '=' && body.compare(k, 2, "==") != 0) ||
                              ((body[k] == ',' || body[k] == ':') && eq != std::string::npos))) {
        return true;
      }
    }
    if (body.starts_with("for ") && has_word(body.substr(4, body.find(" in ") - 4), name)) return true;
    const std::size_t as = body.find(" as " + name);
    if (as != std::string::npos && (as + 4 + name.size() >= body.size() || !is_word(body[as + 4 + name.size()]))) {
      return true;
    }
  }
  return false;
}

// The file holds `text`.
bool line_of_text(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// `type` is a type parameter the file declares (`<T>`, `<T extends X,`,
// `, TData = unknown>`).
bool script_type_parameter(const fs::path& file, const std::string& type) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* before : {"<", ", ", ","}) {
    for (const char* after : {">", ",", " extends", " =", " >"}) {
      if (text.find(before + type + after) != std::string::npos) return true;
    }
  }
  return false;
}

// The line calls a local that the file binds to a member named `name`
// (`const fn = mod.name` or `var fn = require('./x').name`, alone on its
// line).
bool calls_script_alias_of(const fs::path& file, const std::string& text, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    std::string body = line.substr(at);
    bool declared = false;
    for (const char* keyword : {"const ", "let ", "var "}) {
      if (body.starts_with(keyword)) {
        body = body.substr(std::strlen(keyword));
        declared = true;
        break;
      }
    }
    if (!declared) continue;
    while (!body.empty() && (body.back() == ';' || body.back() == ' ' || body.back() == '\r')) body.pop_back();
    const std::size_t eq = body.find(" = ");
    if (eq == std::string::npos || !body.ends_with("." + name)) continue;
    const std::string local = body.substr(0, eq);
    if (local.empty() || local == name || !std::all_of(local.begin(), local.end(), is_word)) continue;
    if (calls_word(text, local)) return true;
  }
  return false;
}

// The names a script file's imports bind: every name of an `import ..
// from` clause (over several lines too) and of a `require(..)` binding.
std::set<std::string> script_imported_names(const fs::path& file) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  bool open = false;  // inside an import clause that runs on
  auto add_words = [&](const std::string& text) {
    std::string word;
    for (char c : text + " ") {
      if (is_word(c)) {
        word += c;
      } else {
        if (!word.empty() && word != "as" && word != "type" && word != "import") names.insert(word);
        word.clear();
      }
    }
  };
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::string body = first == std::string::npos ? std::string() : line.substr(first);
    if (open || body.starts_with("import ")) {
      const std::size_t from = body.find("from ");
      add_words(body.substr(0, from));
      open = from == std::string::npos && body.find('{') != std::string::npos && body.find('}') == std::string::npos
                 ? true
                 : (open && from == std::string::npos);
      continue;
    }
    const std::size_t require = body.find("require(");
    if (require == std::string::npos) continue;
    const std::size_t eq = body.rfind('=', require);
    if (eq == std::string::npos) continue;
    add_words(body.substr(0, eq));
  }
  return names;
}

// The type written for `name` as a parameter of the Python functions
// around line `number` (`fp: IO[str]`, over several lines too) or as an
// annotated local above the call (`seen: Set[str] = set()`): its leading
// name, through `Optional[..]` and quotes; empty when none is written.
std::string python_written_type(const fs::path& file, long number, const std::string& name) {
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (static_cast<long>(lines.size()) < number && std::getline(in, line)) lines.push_back(line);
  }
  if (static_cast<long>(lines.size()) < number) return {};
  auto leading = [](std::string type) {
    for (bool again = true; again;) {
      again = false;
      type.erase(0, std::min(type.size(), type.find_first_not_of(" \"'")));
      for (const char* wrapper : {"Optional[", "typing.Optional[", "t.Optional["}) {
        if (type.starts_with(wrapper)) type.erase(0, std::strlen(wrapper)), again = true;
      }
    }
    std::size_t e = 0;
    while (e < type.size() && (is_word(type[e]) || type[e] == '.')) ++e;
    return type.substr(0, e);
  };
  auto annotation_of = [&](const std::string& text) -> std::string {
    // `name: T` at a word boundary, not `name:` closing a block.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && (is_word(text[at - 1]) || text[at - 1] == '.')) || (end < text.size() && is_word(text[end]))) {
        continue;
      }
      std::size_t k = end;
      while (k < text.size() && text[k] == ' ') ++k;
      if (k + 1 < text.size() && text[k] == ':' && text[k + 1] == ' ') {
        const std::string type = leading(text.substr(k + 2));
        if (!type.empty()) return type;
      }
    }
    return {};
  };
  auto indent = [](const std::string& line) { return line.find_first_not_of(" \t"); };
  std::size_t least = indent(lines[number - 1]);
  bool passed_def = false;  // past the call's own function: only its outer blocks' lines bind
  for (long at = number - 1; at >= 1; --at) {
    const std::string& line = lines[at - 1];
    const std::size_t first = indent(line);
    if (first == std::string::npos) continue;
    const std::string body = line.substr(first);
    // `):` closing a head written over several lines is no statement.
    if (body[0] == ')' || body[0] == ']' || body[0] == '}') continue;
    const bool def = body.starts_with("def ") || body.starts_with("async def ");
    if (first < least) {
      least = first;
      if (body.starts_with("class ")) {
        if (first == 0) return {};
        passed_def = true;
        continue;
      }
      if (def) {
        std::string head;
        for (long l = at; l <= number; ++l) {
          head += lines[l - 1] + " ";
          if (lines[l - 1].find("):") != std::string::npos || lines[l - 1].find(") ->") != std::string::npos) break;
        }
        if (std::string type = annotation_of(head.substr(0, head.find(") ->"))); !type.empty()) return type;
      }
      if (first == 0) return {};
      passed_def = passed_def || def;
      continue;
    }
    if (passed_def && first > least) continue;
    if (!def && body.starts_with(name)) {
      if (std::string type = annotation_of(body); !type.empty()) return type;
    }
  }
  return {};
}

// A Python member call on a string literal (`'{}'.format(x)`, `", ".join(xs)`): str's.
bool python_string_literal_call(const std::string& text, std::size_t call) {
  return call >= 2 && text[call - 1] == '.' && (text[call - 2] == '\'' || text[call - 2] == '"');
}

// A Python member call `r.name(` at `number` whose receiver r is a plain
// name that its function binds, above the call, to a builtin container: a
// list, dict, set or tuple display or comprehension, a call of a builtin or
// collections container, or a container annotation (`roots: t.List[str] =
// []`, `todo = deque([self])`). The call is that builtin's method.
bool python_container_receiver(const fs::path& file, long number, const std::string& text, std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty() || receiver == "self" || receiver == "cls" || (start > 0 && text[start - 1] == '.')) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (static_cast<long>(lines.size()) < number && std::getline(in, line)) lines.push_back(line);
  }
  if (static_cast<long>(lines.size()) < number) return false;
  auto indent = [](const std::string& line) { return line.find_first_not_of(" \t"); };
  // The least indent walked so far: a `def` left of it encloses the call;
  // one at it or right of it is a nested function beside the call.
  std::size_t least = indent(lines[number - 1]);
  static const std::vector<std::string> kContainers = {"list(", "dict(", "set(", "tuple(", "frozenset(", "deque(",
                                                       "defaultdict(", "OrderedDict(", "Counter(", "sorted(",
                                                       "collections.deque(", "collections.defaultdict(", "["
                                                       , "{", "("};
  static const std::vector<std::string> kAnnotations = {"List[", "Dict[", "Set[", "Deque[", "list[", "dict[", "set["};
  for (long at = number - 1; at >= 1 && at >= number - 400; --at) {
    const std::string& line = lines[at - 1];
    const std::size_t first = indent(line);
    if (first == std::string::npos) continue;
    const std::string body = line.substr(first);
    if (first < least && (body.starts_with("def ") || body.starts_with("async def "))) break;
    least = std::min(least, first);
    if (!body.starts_with(receiver) || body.size() == receiver.size() || is_word(body[receiver.size()])) continue;
    std::size_t k = body.find_first_not_of(' ', receiver.size());
    if (k == std::string::npos || (body[k] != '=' && body[k] != ':') || body.compare(k, 2, "==") == 0) continue;
    const std::size_t eq = body.rfind(" = ");
    const std::string annotation = body[k] == ':' ? body.substr(k, eq == std::string::npos ? std::string::npos : eq - k)
                                                  : std::string();
    for (const std::string& type : kAnnotations) {
      if (annotation.find(type) != std::string::npos) return true;
    }
    if (eq == std::string::npos) continue;
    const std::string value = body.substr(eq + 3);
    for (const std::string& head : kContainers) {
      if (value.starts_with(head)) return true;
    }
  }
  return false;
}

// A Python member call `self.r.name(` at `number` where every assignment
// of `self.r` in the class around the call binds a builtin container (a
// display, a comprehension, a builtin or collections container's call:
// `self._tokdict = dict()`, `self.result = []`), or `r.name(` on the
// `**r` parameter of the function around it: that builtin's method.
bool python_container_attribute_or_kwargs(const fs::path& file, long number, const std::string& text,
                                          std::size_t call) {
  if (call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty()) return false;
  const bool attribute = start >= 5 && text.compare(start - 5, 5, "self.") == 0 &&
                         (start == 5 || (!is_word(text[start - 6]) && text[start - 6] != '.'));
  if (!attribute && start > 0 && (text[start - 1] == '.' || is_word(text[start - 1]))) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  if (number < 1 || static_cast<long>(lines.size()) < number) return false;
  auto indent = [](const std::string& line) { return line.find_first_not_of(" \t"); };
  std::size_t least = indent(lines[number - 1]);
  if (!attribute) {
    // the nearest enclosing `def`, and its parameters up to the `:` line;
    // a local bound to an attribute on a line of its own (`_lists =
    // self._lists`) holds what the attribute holds.
    for (long at = number - 1; at >= 1 && at >= number - 400; --at) {
      const std::string& line = lines[at - 1];
      const std::size_t first = indent(line);
      if (first != std::string::npos && line.compare(first, receiver.size() + 8, receiver + " = self.") == 0) {
        std::string attribute_name = line.substr(first + receiver.size() + 8);
        while (!attribute_name.empty() && (attribute_name.back() == ' ' || attribute_name.back() == '\r')) {
          attribute_name.pop_back();
        }
        if (attribute_name.empty() || !std::all_of(attribute_name.begin(), attribute_name.end(), is_word)) {
          return false;
        }
        return python_container_attribute_or_kwargs(file, at, "self." + attribute_name + ".",
                                                     attribute_name.size() + 6);
      }
      if (first == std::string::npos || first >= least) continue;
      const std::string body = line.substr(first);
      if (!body.starts_with("def ") && !body.starts_with("async def ")) {
        least = first;
        continue;
      }
      for (long k = at; k < number && k < at + 20; ++k) {
        const std::string& head = lines[k - 1];
        const std::size_t star = head.find("**" + receiver);
        if (star != std::string::npos && (star + 2 + receiver.size() >= head.size() ||
                                          !is_word(head[star + 2 + receiver.size()]))) {
          return true;
        }
        if (head.find("):") != std::string::npos || head.ends_with(":")) break;
      }
      return false;
    }
    return false;
  }
  long class_line = 0;
  for (long at = number - 1; at >= 1; --at) {
    const std::string& line = lines[at - 1];
    const std::size_t first = indent(line);
    if (first == std::string::npos || first >= least) continue;
    least = first;
    if (line.compare(first, 6, "class ") == 0) {
      class_line = at;
      break;
    }
  }
  if (class_line == 0) return false;
  const std::size_t class_indent = indent(lines[class_line - 1]);
  static const std::vector<std::string> kContainers = {"list(", "dict(", "set(", "deque(", "defaultdict(",
                                                       "OrderedDict(", "Counter(", "collections.deque(",
                                                       "collections.defaultdict(", "[", "{"};
  const std::string target = "self." + receiver;
  std::size_t assignments = 0;
  for (std::size_t at = class_line; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    const std::size_t first = indent(line);
    if (first == std::string::npos) continue;
    if (first <= class_indent) break;
    const std::string body = line.substr(first);
    if (!body.starts_with(target) || body.size() == target.size() || is_word(body[target.size()])) continue;
    std::size_t k = body.find_first_not_of(' ', target.size());
    if (k == std::string::npos || body.compare(k, 2, "==") == 0) continue;
    if (body[k] != '=' && body[k] != ':') {
      if (body.compare(k, 2, "+=") == 0 || body[k] == '.' || body[k] == '[') continue;
      if (body[k] == ',' || body[k] == ')') return false;  // bound by unpacking
      continue;
    }
    const std::size_t eq = body.find('=', k);
    if (eq == std::string::npos) continue;
    std::string value = body.substr(eq + 1);
    value = value.substr(std::min(value.size(), value.find_first_not_of(' ')));
    ++assignments;
    if (std::none_of(kContainers.begin(), kContainers.end(), [&](const std::string& head) {
          return value.starts_with(head);
        })) {
      return false;
    }
  }
  return assignments > 0;
}

// A Python member call on what a `str`-only method returned
// (`name.title().split()`): str's.
bool python_str_result_call(const std::string& text, std::size_t call) {
  if (call < 3 || text[call - 1] != '.' || text[call - 2] != ')') return false;
  int depth = 0;
  std::size_t i = call - 2;
  for (;; --i) {
    if (text[i] == ')') ++depth;
    if (text[i] == '(' && --depth == 0) break;
    if (i == 0) return false;
  }
  std::size_t start = i;
  while (start > 0 && is_word(text[start - 1])) --start;
  if (start == 0 || text[start - 1] != '.' || start == i) return false;
  static const std::set<std::string> kStrOnly = {
      "rsplit", "strip", "lstrip", "rstrip", "lower", "upper", "ljust", "rjust", "casefold", "expandtabs",
      "zfill", "capitalize", "title", "swapcase"};
  return kStrOnly.count(text.substr(start, i - start)) != 0;
}

// java: the number of arguments of the call whose name ends at `open` (the
// `(` after it), when its list closes on the same line; -1 otherwise.
int java_argument_count(const std::string& text, std::size_t open) {
  if (open >= text.size() || text[open] != '(') return -1;
  int depth = 0, commas = 0;
  bool any = false;
  char quote = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return any ? commas + 1 : 0;
      continue;
    }
    if (depth == 1 && c == ',') ++commas;
    if (depth >= 1 && i > open && c != ' ' && c != '\t' && c != '(') any = true;
  }
  return -1;
}

// A Java member call `r.name(` (or `this.r.name(`) whose receiver r the
// file declares with a class it imports from outside the corpus (`private
// final CookieManager cookieManager;` after `import
// android.webkit.CookieManager;`): that library class's method. `corpus`
// tells whether an imported class's path (`a/b/C.java`) is a corpus file.
template <class InCorpus>
bool java_library_receiver(const fs::path& file, const std::string& text, std::size_t call, InCorpus corpus) {
  if (call == std::string::npos || call < 2 || text[call - 1] != '.') return false;
  std::size_t start = call - 1;
  while (start > 0 && is_word(text[start - 1])) --start;
  const std::string receiver = text.substr(start, call - 1 - start);
  if (receiver.empty() || receiver == "this" || receiver == "super") return false;
  if (start > 0 && text[start - 1] == '.' && !(start >= 5 && text.compare(start - 5, 5, "this.") == 0)) return false;
  if (start > 0 && (text[start - 1] == ')' || text[start - 1] == ']')) return false;
  std::ifstream in(file);
  std::map<std::string, std::string> imported;  // class name to its path
  std::string all;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 7, "import ") == 0 && line.find(" static ") == std::string::npos) {
      std::string spec = line.substr(first + 7);
      spec = spec.substr(0, spec.find(';'));
      while (!spec.empty() && spec.back() == ' ') spec.pop_back();
      const std::size_t dot = spec.rfind('.');
      if (dot != std::string::npos && spec.back() != '*') {
        std::string path = spec;
        std::replace(path.begin(), path.end(), '.', '/');
        imported[spec.substr(dot + 1)] = path + ".java";
      }
    }
    all.append(line).push_back('\n');
  }
  // java.lang's classes, never imported.
  static const std::set<std::string> kJavaLang = {
      "Class",  "String",    "Object",      "StringBuilder", "StringBuffer", "Thread", "Throwable", "Exception",
      "Integer", "Long",     "Boolean",     "Character",     "Runnable",     "CharSequence", "Double", "Float",
      "Short",  "Byte",      "Math",        "StrictMath",    "System",       "Runtime", "ClassLoader", "Enum",
      "Number", "Void",      "ThreadLocal"};
  // `System.getProperty(k)`, `Collator.getInstance()`: a static call on a
  // class imported from outside the corpus or on one of java.lang's.
  if (std::isupper(static_cast<unsigned char>(receiver[0]))) {
    if (auto it = imported.find(receiver); it != imported.end()) return !corpus(it->second);
    if (kJavaLang.count(receiver)) return !corpus("java/lang/" + receiver + ".java");
  }
  // `Type receiver;`, `Type<A, B> receiver =`, `Type receiver)` (a parameter).
  for (std::size_t at = all.find(receiver); at != std::string::npos; at = all.find(receiver, at + 1)) {
    if (at == 0 || is_word(all[at - 1]) || (at + receiver.size() < all.size() && is_word(all[at + receiver.size()]))) continue;
    std::size_t after = all.find_first_not_of(" \t", at + receiver.size());
    if (after == std::string::npos || std::string(";=,)").find(all[after]) == std::string::npos) continue;
    std::size_t end = at;
    while (end > 0 && (all[end - 1] == ' ' || all[end - 1] == '\t')) --end;
    if (end == at) continue;
    if (end > 0 && all[end - 1] == '>') {
      int depth = 0;
      while (end > 0) {
        --end;
        if (all[end] == '>') ++depth;
        if (all[end] == '<' && --depth == 0) break;
      }
    }
    std::size_t type_start = end;
    while (type_start > 0 && is_word(all[type_start - 1])) --type_start;
    const std::string type = all.substr(type_start, end - type_start);
    auto it = imported.find(type);
    if (it != imported.end()) return !corpus(it->second);
    if (kJavaLang.count(type)) return !corpus("java/lang/" + type + ".java");
  }
  return false;
}

std::vector<std::vector<std::string>> query(sql_index::Connection& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  auto stmt = db.prepare(sql).value();
  while (stmt.step().value()) {
    std::vector<std::string> row;
    for (int c = 0; c < stmt.column_count(); ++c) row.push_back(stmt.column_is_null(c) ? "" : stmt.column_text(c));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = std::getenv("QUOR_BENCH_VERBOSE") != nullptr;
  for (int a = 1; a < argc; ++a) {
    const fs::path repo = fs::canonical(argv[a]);
    const fs::path work = fs::temp_directory_path() / ("quor-refs-" + std::to_string(getpid()) + "-" + std::to_string(a));
    fs::remove_all(work);
    fs::create_directories(work / "gtags");
    index_build::SqlIndexOptions options;
    options.defer_edge_ranks = true;
    options.defer_symbol_terms = true;
    auto summary = index_build::index_sql_with_options(repo, work / "art", 1000000, options, {});
    if (!summary.ok()) {
      std::printf("%s: index-sql failed: %s\n", argv[a], summary.error().message.c_str());
      continue;
    }
    auto db = sql_index::Connection::open(work / "art" / "code-index.sqlite", sql_index::OpenMode::read_only).value();
    // Global's own parsers where it has them (C, C++, Java, PHP), Pygments
    // for the rest; a Pygments reference lands in -r or -s, so both count.
    run("cd " + quote(repo.string()) + " && GTAGSLABEL=native-pygments gtags -q " + quote((work / "gtags").string()) +
        " 2>/dev/null");
    // Global reads .h as C and sees almost no function of a C++ header
    // (none inside a class or template; in a .hpp it takes attribute
    // macros and members for functions), so a call site there would be
    // credited to whatever function-like line is above it. In a corpus
    // without .c files a header's call sites (.h, .hpp, .hh, .hxx) are
    // grouped by universal-ctags's C++ functions and their end lines instead.
    const bool cpp_headers = query(db, "SELECT 1 FROM files WHERE path LIKE '%.c' LIMIT 1").empty();
    std::printf("== %s ==\n", repo.c_str());

    for (const auto& row : query(db,
                                 "SELECT f.language, COUNT(*), SUM(e.source = 'intra_file_resolver') FROM edges e "
                                 "JOIN files f ON f.file_id = e.source_file_id WHERE e.kind = 'calls' "
                                 "GROUP BY 1 ORDER BY 2 DESC")) {
      std::printf("calls %-10s resolved edges %8s (intra-file %s)\n", row[0].c_str(), row[1].c_str(), row[2].c_str());
    }

    // Call sites as the parser gives them, and the member calls whose name
    // has a single definition in the repository: through self/this/@ and
    // through any other qualifier, the share that got an edge.
    std::map<std::string, std::size_t> sites_by_language;
    std::size_t self_single = 0, self_linked = 0, other_single = 0, other_linked = 0;
    {
      std::map<std::string, std::int64_t> definitions;
      for (const auto& row : query(db, "SELECT name, COUNT(*) FROM symbols GROUP BY name")) {
        definitions[row[0]] = std::stoll(row[1]);
      }
      // path:caller name:target name (a repeated edge keeps one line only).
      std::set<std::string> linked;
      for (const auto& row : query(db, "SELECT fp.path || ':' || f.display_name || ':' || t.display_name FROM edges e "
                                       "JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = "
                                       "e.to_node_id JOIN files fp ON fp.file_id = e.source_file_id WHERE e.kind = 'calls'")) {
        linked.insert(row[0]);
      }
      for (const auto& row : query(db, "SELECT path FROM files WHERE parse_status = 'parsed'")) {
        const auto language = graph::detect_language(row[0]);
        if (!language) continue;
        std::ifstream in(repo / row[0], std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto parsed = graph::parse_file_from_content(repo, {repo / row[0], *language}, content, false);
        if (!parsed) continue;
        for (const graph::CodeEdge& edge : parsed->edges) {
          if (edge.edge_type != "calls") continue;
          ++sites_by_language[std::string(*language)];
          const index_build::CalleeParts parts = index_build::split_callee(edge.target_ref);
          if (parts.name.empty() || parts.separator.empty()) continue;
          auto count = definitions.find(std::string(parts.name));
          if (count == definitions.end() || count->second != 1) continue;
          const std::string_view key = edge.source_node_key;
          const std::size_t cut = key.rfind("::");
          const std::string caller(cut == std::string_view::npos ? key : key.substr(cut + 2));
          if (caller == parts.name) continue;  // recursion writes no edge
          const bool is_linked = linked.count(row[0] + ":" + caller + ":" + std::string(parts.name)) != 0;
          const std::string_view q = parts.qualifier;
          if (q == "self" || q == "this" || q == "@" || q == "Self" || q == "$this") {
            ++self_single;
            self_linked += is_linked;
            if (verbose && !is_linked && self_single - self_linked <= 20) {
              std::printf("    self call without an edge: %s:%llu %s\n", row[0].c_str(),
                          static_cast<unsigned long long>(edge.line), edge.target_ref.c_str());
            }
          } else {
            ++other_single;
            other_linked += is_linked;
            if (verbose && !is_linked && other_single - other_linked <= 20) {
              std::printf("    member call without an edge: %s:%llu %s\n", row[0].c_str(),
                          static_cast<unsigned long long>(edge.line), edge.target_ref.c_str());
            }
          }
        }
      }
    }
    for (const auto& [language, sites] : sites_by_language) {
      std::printf("call sites %-10s %8zu\n", language.c_str(), sites);
    }
    std::printf("member calls with a single definition: self/this/@ %zu of %zu (%.1f%%; target >= 90%%), other "
                "qualifiers %zu of %zu (%.1f%%)\n",
                self_linked, self_single, self_single ? 100.0 * self_linked / self_single : 0.0, other_linked,
                other_single, other_single ? 100.0 * other_linked / other_single : 0.0);

    // False by name: 1000 call edges in edge-id (hash) order.
    const auto sample = query(db,
                              "SELECT fp.path, CAST(p.value AS INTEGER), t.display_name, f.display_name, tp.path, "
                              "e.source, COALESCE(t.signature, ''), COALESCE(t.language, '') FROM edges e JOIN edge_properties p ON p.edge_id = e.edge_id "
                              "JOIN nodes f ON f.node_id = e.from_node_id JOIN nodes t ON t.node_id = e.to_node_id "
                              "JOIN files fp ON fp.file_id = e.source_file_id JOIN files tp ON tp.file_id = t.file_id "
                              "WHERE e.kind = 'calls' ORDER BY e.edge_id LIMIT 1000");
    std::size_t false_by_name = 0;
    std::size_t module_values = 0, aliased = 0;
    for (const auto& row : sample) {
      const std::string text = line_of(repo / row[0], std::stoll(row[1]));
      // An out-of-line method (`Value::set`) is called by its last part.
      const std::size_t colons = row[2].rfind("::");
      if (has_word(text, colons == std::string::npos ? row[2] : row[2].substr(colons + 2))) continue;
      // A script module's own value (`module.exports = function (..)`, or
      // `module.exports = Boot` on a line of its own) is called by the name
      // its importer gives the module (`qs.parse(..)` of a `parse` the main
      // re-exports, `boot()` after `const boot = require('..')`): no name of
      // its own to find.
      const bool script = row[7] == "javascript" || row[7] == "typescript" || row[7] == "tsx";
      if (script && (index_build::assigns_module_exports(row[6]) || exports_as_module_value(repo / row[4], row[2]))) {
        ++module_values;
        continue;
      }
      // `const _prettyFactory = pinoPretty.prettyFactory` then
      // `_prettyFactory(opts)`: called by the name the file gives it.
      if (script && calls_script_alias_of(repo / row[0], text, row[2])) {
        ++aliased;
        continue;
      }
      if (++false_by_name <= 10) {
        std::printf("  not on its line: %s:%s -> %s @ %s | %.100s\n", row[0].c_str(), row[1].c_str(), row[2].c_str(),
                    row[4].c_str(), text.c_str());
      }
    }
    std::printf("false-by-name: %zu of %zu sampled call edges (%.2f%%; target under 0.5%%); %zu calls of a script "
                "module's own value, named by their module; %zu through a local the file binds to the name\n",
                false_by_name, sample.size(), sample.empty() ? 0.0 : 100.0 * false_by_name / sample.size(),
                module_values, aliased);

    // Callers of 15 fixed functions: unique names, in node-id order, or
    // with QUOR_BENCH_SEED=N in an order that N shuffles (another sample).
    const char* seed_text = std::getenv("QUOR_BENCH_SEED");
    const long long seed = seed_text ? std::atoll(seed_text) % 1000003 : 0;
    const std::string sample_order =
        seed > 0 ? "((n.node_id % 1000003) * " + std::to_string(seed) + ") % 1000003, n.node_id" : "n.node_id";
    const auto fixed_candidates = query(db,
                             "SELECT n.node_id, n.display_name, f.path FROM nodes n JOIN files f ON f.file_id = n.file_id "
                             "WHERE n.symbol_kind = 'function' AND length(n.display_name) >= 5 AND n.display_name IN "
                             "(SELECT name FROM symbols GROUP BY name HAVING COUNT(*) = 1) AND EXISTS (SELECT 1 FROM "
                             "edges e WHERE e.to_node_id = n.node_id AND e.kind = 'calls') "
                             "ORDER BY " + sample_order + " LIMIT 400");
    std::map<std::string, std::vector<std::pair<long, std::string>>> global_defs;
    // Global's function-like definitions of a file (their line holds a
    // parenthesis), by line.
    auto defs_of = [&](const std::string& rel) -> const std::vector<std::pair<long, std::string>>& {
      auto cached = global_defs.find(rel);
      if (cached != global_defs.end()) return cached->second;
      std::vector<std::pair<long, std::string>> defs;
      const std::string listed = run("cd " + quote(repo.string()) + " && GTAGSROOT=" + quote(repo.string()) +
                                     " GTAGSDBPATH=" + quote((work / "gtags").string()) + " global -fx " + quote(rel) +
                                     " 2>/dev/null");
      for (const std::string& def : lines_of(listed)) {
        char def_name[512];
        long def_line = 0;
        int used = 0;
        if (std::sscanf(def.c_str(), "%511s %ld %*s %n", def_name, &def_line, &used) < 2) continue;
        if (def.find('(', used) == std::string::npos) continue;
        defs.emplace_back(def_line, def_name);
      }
      std::sort(defs.begin(), defs.end());
      return global_defs.emplace(rel, std::move(defs)).first->second;
    };
    // universal-ctags's C++ functions of a header: start, end, name.
    std::map<std::string, std::vector<std::tuple<long, long, std::string>>> ctags_functions;
    auto functions_of = [&](const std::string& rel) -> const std::vector<std::tuple<long, long, std::string>>& {
      auto cached = ctags_functions.find(rel);
      if (cached != ctags_functions.end()) return cached->second;
      std::vector<std::tuple<long, long, std::string>> out;
      const std::string listed = run("cd " + quote(repo.string()) + " && ctags --language-force=C++ --fields=+ne "
                                     "--kinds-C++=f -u -o - " + quote(rel) + " 2>/dev/null");
      for (const std::string& tag : lines_of(listed)) {
        const std::size_t line = tag.find("\tline:");
        const std::size_t end = tag.find("\tend:");
        if (line == std::string::npos || end == std::string::npos) continue;
        // A lambda (`__anon...`) is no function of its own: its calls are
        // the enclosing function's.
        if (tag.starts_with("__anon")) continue;
        out.emplace_back(std::atol(tag.c_str() + line + 6), std::atol(tag.c_str() + end + 5), tag.substr(0, tag.find('\t')));
      }
      return ctags_functions.emplace(rel, std::move(out)).first->second;
    };
    auto macro_name = [](const std::string& name) {
      return name.size() > 1 && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                      c == '_';
             });
    };
    // A method defined outside its class (`btree<P>::split`) by its last
    // part on both sides.
    // An operator by its own text without blanks on both sides
    // (`btree<P>::operator=` and ctags's `operator =`).
    // An explicit specialization by its template's name on both sides
    // (`write_escaped_path<char>` and ctags's `write_escaped_path`); a
    // conversion operator without the `&` or `*` of its type, which one
    // side may drop.
    auto last_part = [](const std::string& name) {
      if (const std::size_t op = name.find("operator"); op != std::string::npos) {
        std::string out;
        for (char c : name.substr(op)) {
          if (c != ' ') out += c;
        }
        while (out.size() > 9 && (out.back() == '&' || out.back() == '*')) out.pop_back();
        return out;
      }
      std::string bare = name;
      if (!bare.empty() && bare.back() == '>') {
        int depth = 0;
        for (std::size_t i = bare.size(); i-- > 0;) {
          if (bare[i] == '>') ++depth;
          if (bare[i] == '<' && --depth == 0) {
            if (i > 0) bare.resize(i);
            break;
          }
        }
      }
      std::size_t colons = bare.rfind("::");
      return colons == std::string::npos ? bare : bare.substr(colons + 2);
    };
    // Global's call sites of a function inside function bodies, grouped by
    // file and enclosing function, beside our callers. Left out: a site
    // that calls a library's namesake (JavaScript and TypeScript: a member
    // call on a global object or on a name bound to a package; Python: a
    // member call on a local its function binds to a builtin container, or
    // on a module imported from outside the corpus (`html.escape(raw)`);
    // Rust: a member call of a function without `self`, a path call through
    // a name the corpus never defines), and one
    // outside any function: Global puts a call in the last definition that
    // starts on or above its line, so for `defineGetter(req, 'host',
    // function host() {` the function defined after the call on the same
    // line stands in for the graph's enclosing function.
    std::map<std::string, std::set<std::string>> packages_by_file;
    std::optional<std::set<std::string>> ruby_types;  // the corpus's Ruby classes and modules
    std::map<std::string, std::set<std::string>> python_modules_by_file;
    std::map<std::string, std::set<std::string>> python_imports_by_file;
    std::map<std::string, std::set<std::string>> script_imports_by_file;
    // The names the corpus defines, filled on first use: a script type
    // named by none of them nor by an import is the platform's.
    std::optional<std::set<std::string>> script_defined_names;
    std::map<std::string, std::string> texts_by_file;
    // What a Rust path's segment may name here: the names of the corpus's
    // Rust definitions and modules, and its file and folder names.
    std::set<std::string> rust_names;
    for (const auto& row : query(db, "SELECT DISTINCT n.display_name FROM nodes n JOIN files f ON f.file_id = "
                                     "n.file_id WHERE f.path LIKE '%.rs'")) {
      rust_names.insert(last_part(row[0]));
    }
    for (const auto& row : query(db, "SELECT path FROM files WHERE path LIKE '%.rs'")) {
      for (fs::path part : fs::path(row[0])) rust_names.insert(part.stem().string());
    }
    // The traits the corpus declares: a struct named like a library trait
    // (`struct Visitor;` in a function beside `impl Visitor<'de> for ..`)
    // does not make that trait the corpus's.
    std::set<std::string> rust_trait_names;
    for (const auto& row : query(db, "SELECT DISTINCT n.display_name, n.signature FROM nodes n JOIN files f ON "
                                     "f.file_id = n.file_id WHERE f.path LIKE '%.rs' AND n.symbol_kind = 'class'")) {
      const std::string name = last_part(row[0]);
      if (row[1].find("trait " + name) != std::string::npos) rust_trait_names.insert(name);
    }
    // The Rust files' lines, read once; the types the corpus derefs
    // (`impl Deref for Guard`) or aliases (`type Alias = ..;`), whose
    // receivers may reach another type's methods.
    std::map<fs::path, std::vector<std::string>> rust_lines;
    auto rust_lines_of = [&](const fs::path& file) -> const std::vector<std::string>& {
      auto it = rust_lines.find(file);
      if (it == rust_lines.end()) {
        std::vector<std::string> lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        it = rust_lines.emplace(file, std::move(lines)).first;
      }
      return it->second;
    };
    // A type whose deref's `Target` is one the corpus never declares
    // (`impl Deref for ByteStr` with `type Target = str;`) passes a method
    // it lacks on to that library type alone (`self.data.as_bytes()`).
    std::set<std::string> rust_passed_on;
    std::set<std::string> rust_derefs_to_library;
    for (const auto& row : query(db, "SELECT path FROM files WHERE path LIKE '%.rs'")) {
      const std::vector<std::string>& file_lines = rust_lines_of(repo / row[0]);
      for (std::size_t index = 0; index < file_lines.size(); ++index) {
        const std::string& line = file_lines[index];
        std::size_t at = line.find("Deref for ");
        if (at != std::string::npos) {
          std::size_t end = at + 10;
          while (end < line.size() && is_word(line[end])) ++end;
          const std::string type = line.substr(at + 10, end - at - 10);
          for (std::size_t k = index + 1; k < file_lines.size() && k <= index + 8; ++k) {
            const std::size_t target = file_lines[k].find("type Target = ");
            if (target == std::string::npos) continue;
            std::string written = file_lines[k].substr(target + 14);
            if (!written.empty() && written.back() == ';') written.pop_back();
            const std::size_t colons = written.rfind("::");
            if (colons != std::string::npos) written = written.substr(colons + 2);
            if (written.starts_with("[") || (written.size() > 1 && written != "Self" && std::all_of(written.begin(), written.end(), is_word) &&
                                             !rust_names.count(written))) {
              rust_derefs_to_library.insert(type);
            }
            break;
          }
        }
        std::size_t from = at == std::string::npos ? at : at + 10;
        if (at == std::string::npos) {
          at = line.find("type ");
          from = at == std::string::npos || (at > 0 && is_word(line[at - 1])) || line.find('=', at) == std::string::npos
                     ? std::string::npos
                     : at + 5;
        }
        if (from == std::string::npos) continue;
        std::size_t end = from;
        while (end < line.size() && is_word(line[end])) ++end;
        if (end > from) rust_passed_on.insert(line.substr(from, end - from));
      }
    }
    for (const std::string& type : rust_derefs_to_library) rust_passed_on.erase(type);
    // `HashSet::from_iter(..)`: a path call through a type or module the
    // corpus never names is a library's.
    // So is `<X as Default>::default()`: a trait the corpus never names.
    auto rust_foreign_path = [&](const std::string& text, std::size_t call) {
      if (call == std::string::npos || call < 3 || text.compare(call - 2, 2, "::") != 0) return false;
      std::size_t end = call - 2, start = end;
      if (text[end - 1] == '>') {
        int depth = 0;
        std::size_t open = end;
        while (open-- > 0) {
          if (text[open] == '>') ++depth;
          if (text[open] == '<' && --depth == 0) break;
        }
        const std::size_t as = open == std::string::npos ? std::string::npos : text.find(" as ", open);
        if (as == std::string::npos || as > end) return false;
        std::size_t trait = end - 1;
        while (trait > as && (text[trait - 1] == ' ')) --trait;
        std::size_t trait_end = trait;
        // `<T as Trait<A>>::f`: the trait's name before its arguments.
        if (text[trait_end - 1] == '>') {
          int inner = 0;
          while (trait_end-- > as + 4) {
            if (text[trait_end] == '>') ++inner;
            if (text[trait_end] == '<' && --inner == 0) break;
          }
        }
        start = trait_end;
        while (start > as + 4 && (is_word(text[start - 1]) || text[start - 1] == ':')) --start;
        const std::string path = text.substr(start, trait_end - start);
        const std::size_t last = path.rfind("::");
        const std::string segment = last == std::string::npos ? path : path.substr(last + 2);
        return !segment.empty() && rust_names.count(segment) == 0;
      }
      while (start > 0 && is_word(text[start - 1])) --start;
      const std::string segment = text.substr(start, end - start);
      if (segment.empty() || segment == "Self" || segment == "self" || segment == "crate" || segment == "super") {
        return false;
      }
      if (rust_names.count(segment) == 0) return true;
      // `tracing::subscriber::set_default(c)`: a path whose first segment
      // is a crate the corpus never names, whatever the later segments.
      std::size_t first = start;
      while (first >= 2 && text.compare(first - 2, 2, "::") == 0 && first > 2 && is_word(text[first - 3])) {
        first -= 2;
        while (first > 0 && is_word(text[first - 1])) --first;
      }
      if (first == start || (first > 0 && (text[first - 1] == ':' || text[first - 1] == '<'))) return false;
      const std::string head = text.substr(first, text.find("::", first) - first);
      return head != "crate" && head != "self" && head != "super" && head != "Self" && rust_names.count(head) == 0;
    };
    // `crate::dispatcher::set_default(d)` where dispatcher.rs only has
    // `pub use tracing_core::dispatcher::set_default;`: a path call through
    // a module of the corpus that passes on another crate's function, and
    // defines none of the name, is that crate's.
    std::map<std::string, std::vector<std::string>> rust_module_files;
    for (const auto& row : query(db, "SELECT path FROM files WHERE path LIKE '%.rs'")) {
      const fs::path file(row[0]);
      const std::string stem = file.stem().string();
      rust_module_files[stem == "mod" ? file.parent_path().filename().string() : stem].push_back(row[0]);
    }
    auto rust_passed_on_from_other_crate = [&](const std::string& text, std::size_t call, const std::string& name) {
      if (call == std::string::npos || call < 3 || text.compare(call - 2, 2, "::") != 0) return false;
      std::size_t start = call - 2;
      while (start > 0 && is_word(text[start - 1])) --start;
      const auto files = rust_module_files.find(text.substr(start, call - 2 - start));
      if (files == rust_module_files.end()) return false;
      for (const std::string& file : files->second) {
        const std::vector<std::string>& lines = rust_lines_of(repo / file);
        const bool defines = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
          return line.find("fn " + name + "(") != std::string::npos || line.find("fn " + name + "<") != std::string::npos;
        });
        if (defines || !rust_name_used_from_other_crate(lines, name, [&](const std::string& head) {
              return rust_names.count(head) > 0;
            })) {
          return false;
        }
      }
      return true;
    };
    std::size_t held_sites = 0;  // script bare calls of a parameter or local of that name
    std::size_t dependent_sites = 0;  // c++ member calls on a receiver declared through a dependent alias
    std::size_t namesakes = 0, outside = 0, declarations = 0, pointer_fields = 0, macro_lines = 0, initializers = 0;
    // A corpus of C sources: a member call there (`ops->open(`, `class.pick_task(`)
    // calls a function-pointer field, never the function of that name.
    const bool c_sources = !cpp_headers && query(db, "SELECT 1 FROM files WHERE path LIKE '%.cc' OR path LIKE "
                                                     "'%.cpp' OR path LIKE '%.cxx' LIMIT 1").empty();
    // A prototype line (`static void f(struct x *a,`, `extern int f(void);`):
    // only words, `*`, `&` and `::` before the name. In Python only `def`
    // and `class` declare (`if f(x):` and `assert f(x)` are calls). In
    // scripts `function` before the name declares it.
    auto declaration_line = [](const std::string& text, std::size_t call, bool python) {
      std::string before = text.substr(0, call);
      if (python) {
        while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.pop_back();
        for (const std::string word : {"def", "class"}) {
          if (before.ends_with(word) && (before.size() == word.size() || !is_word(before[before.size() - word.size() - 1]))) {
            return true;
          }
        }
        return false;
      }
      // A named function expression (`var assign = function assignSource(`)
      // declares its name.
      {
        std::string head = before;
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t' || head.back() == '*')) head.pop_back();
        if (head.ends_with("function") && (head.size() == 8 || !is_word(head[head.size() - 9]))) return true;
      }
      // `ns::f(` is a call; `static void ns::f(` a declaration.
      while (!before.empty() && (is_word(before.back()) || before.back() == ':')) before.pop_back();
      std::size_t first = before.find_first_not_of(" \t");
      // An attribute macro opening the line (`LZ4_DEPRECATED("use g()")
      // LZ4LIB_API int f(`) is part of the declaration.
      if (first != std::string::npos && std::isupper(static_cast<unsigned char>(before[first]))) {
        std::size_t open = first;
        while (open < before.size() && (std::isupper(static_cast<unsigned char>(before[open])) ||
                                        std::isdigit(static_cast<unsigned char>(before[open])) || before[open] == '_')) {
          ++open;
        }
        if (open < before.size() && before[open] == '(') {
          int depth = 0;
          std::size_t close = open;
          for (; close < before.size(); ++close) {
            if (before[close] == '(') ++depth;
            if (before[close] == ')' && --depth == 0) break;
          }
          if (close < before.size()) {
            const std::size_t next = before.find_first_not_of(" \t", close + 1);
            if (next != std::string::npos && is_word(before[next])) first = next;
          }
        }
      }
      if (first == std::string::npos || !is_word(before[first])) return false;
      for (std::size_t i = first; i < before.size(); ++i) {
        const char c = before[i];
        if (!is_word(c) && c != ' ' && c != '\t' && c != '*' && c != '&' && c != ':') return false;
      }
      std::size_t end = first;
      while (end < before.size() && is_word(before[end])) ++end;
      static const std::set<std::string> kStatements = {"return", "else", "case", "do", "goto", "co_return",
                                                        "throw", "co_await", "co_yield", "new", "delete"};
      return kStatements.count(before.substr(first, end - first)) == 0;
    };
    // A c or c++ declaration whose return type sits on the line above
    // (`static XML_Char *` or `XMLPARSEAPI(void)` over `poolAppend(STRING_POOL
    // *pool,`): the name opens its line, and the line above, at file scope
    // too, ends in a word, `*` or `)`.
    auto split_c_declaration = [&](const std::string& rel, long number, const std::string& name) {
      static const std::vector<std::string> kExtensions = {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"};
      if (std::none_of(kExtensions.begin(), kExtensions.end(), [&](const std::string& e) { return rel.ends_with(e); })) {
        return false;
      }
      const auto& lines = rust_lines_of(repo / rel);
      if (number < 2 || number > static_cast<long>(lines.size())) return false;
      const std::string& own = lines[number - 1];
      if (!own.starts_with(name) || own.size() == name.size() || (own[name.size()] != '(' && own[name.size()] != ' ')) {
        return false;
      }
      long above = number - 2;
      while (above >= 0 && lines[above].find_first_not_of(" \t\r") == std::string::npos) --above;
      if (above < 0) return false;
      std::string prev = lines[above];
      while (!prev.empty() && (prev.back() == ' ' || prev.back() == '\t' || prev.back() == '\r')) prev.pop_back();
      if (prev.empty() || prev[0] == ' ' || prev[0] == '\t' || prev[0] == '#') return false;
      const char last = prev.back();
      return is_word(last) || last == '*' || last == ')';
    };
    struct Callers {
      std::set<std::string> ours, theirs;
      // Callers whose only sites call a parameter or local of the target's
      // name (Global's by-name guess): out of `theirs`, in the raw figure.
      std::set<std::string> held;
    };
    auto callers_of = [&](const std::vector<std::string>& target) {
      Callers out;
      std::set<std::string>& ours = out.ours;
      std::set<std::string> theirs_all;
      std::set<std::string> theirs_held;
      bool held_site = false;
      // `theirs`, or the held set for a site whose callee is held locally.
      auto theirs_of_site = [&]() -> std::set<std::string>& { return held_site ? theirs_held : theirs_all; };
      // Callers by file and name: two same-named functions of one file
      // share a node key, and Global knows neither. A function that a macro
      // call defines (`TEST(Suite, Name) {`) is named by its arguments here
      // and by the macro in Global: Global's name at its line stands in.
      for (const auto& row : query(db, "SELECT f.path, n.display_name, n.start_line, n.end_line FROM edges e JOIN nodes n ON "
                                       "n.node_id = e.from_node_id JOIN files f ON f.file_id = n.file_id WHERE "
                                       "e.kind = 'calls' AND n.kind = 'symbol' AND e.to_node_id = " + target[0])) {
        std::string name = last_part(row[1]);
        const auto& defs = defs_of(row[0]);
        const long line = std::atol(row[2].c_str());
        auto at = std::lower_bound(defs.begin(), defs.end(), std::make_pair(line, std::string()));
        if (at != defs.end() && at->first == line && at->second != name && macro_name(at->second)) name = at->second;
        // Global lists a destructor, when at all, by its class's name.
        if (at != defs.end() && at->first == line && name.starts_with("~") && at->second == name.substr(1)) {
          name = at->second;
        }
        // java: a method of an anonymous class (`new Handler() { .. }`) is
        // no definition Global lists: its calls are the enclosing method's.
        if (row[0].ends_with(".java") && !defs.empty() && (at == defs.end() || at->first != line)) {
          long inner_start = line;
          long inner_end = std::atol(row[3].c_str());
          for (int depth = 0; depth < 8; ++depth) {
            const auto outer = query(db, "SELECT n.display_name, n.start_line, n.end_line FROM nodes n JOIN files f ON "
                                         "f.file_id = n.file_id WHERE f.path = " + quote(row[0]) + " AND n.kind = "
                                         "'symbol' AND n.symbol_kind = 'function' AND n.start_line < " +
                                         std::to_string(inner_start) + " AND n.end_line >= " +
                                         std::to_string(inner_end) + " ORDER BY n.start_line DESC LIMIT 1");
            if (outer.empty()) break;
            name = last_part(outer[0][0]);
            inner_start = std::atol(outer[0][1].c_str());
            inner_end = std::atol(outer[0][2].c_str());
            auto listed = std::lower_bound(defs.begin(), defs.end(), std::make_pair(inner_start, std::string()));
            if (listed != defs.end() && listed->first == inner_start) break;
          }
        }
        ours.insert(row[0] + ":" + name);
      }
      const std::string refs = run("cd " + quote(repo.string()) + " && GTAGSROOT=" + quote(repo.string()) +
                                   " GTAGSDBPATH=" + quote((work / "gtags").string()) + " sh -c " +
                                   quote("global -rx " + quote(target[1]) + "; global -sx " + quote(target[1])) +
                                   " 2>/dev/null");
      // The graph's innermost function around a line, one that starts on
      // it too unless `before_line`.
      // Named as on our side: `Storage<T>::Insert` by its last part.
      auto graph_enclosing = [&](const std::string& rel, long number, bool before_line) {
        auto rows = query(db, "SELECT f.path || ':' || n.display_name, n.node_id, n.start_line, n.display_name FROM nodes n JOIN files f "
                         "ON f.file_id = n.file_id WHERE f.path = " + quote(rel) +
                             " AND n.kind = 'symbol' AND n.start_line " + (before_line ? "<" : "<=") + " " +
                             std::to_string(number) + " AND n.end_line >= " + std::to_string(number) +
                             " AND n.symbol_kind = 'function' ORDER BY n.start_line DESC, "
                             // `module.exports = function resolve(..)` is
                             // resolve and exports: its calls are resolve's.
                             "n.display_name = 'exports', "
                             // `H.prototype._update = function update(..)`
                             // is one function of two names: the calls are
                             // the name that owns them.
                             "NOT EXISTS (SELECT 1 FROM edges e WHERE e.from_node_id = n.node_id AND e.kind = "
                             "'calls') LIMIT 1");
        for (auto& row : rows) row[0] = rel + ":" + last_part(row[3]);
        return rows;
      };
      // A Python or script target's innermost enclosing definition: a
      // function nested in a function, or a method.
      std::string python_container;
      if (target[2].ends_with(".py") || script_file(target[2])) {
        for (const auto& row : query(db, "SELECT n.symbol_kind FROM nodes t JOIN nodes n ON n.file_id = t.file_id AND "
                                         "n.node_id <> t.node_id WHERE t.node_id = " + target[0] +
                                             " AND n.kind = 'symbol' AND n.start_line <= t.start_line AND n.end_line "
                                             ">= t.end_line ORDER BY n.start_line DESC LIMIT 1")) {
          python_container = row[0];
        }
      }
      // A C function written `static` in a .c file: reached from that file only.
      bool c_static_function = false;
      if (target[2].ends_with(".c")) {
        for (const auto& row : query(db, "SELECT COALESCE(signature, '') FROM nodes WHERE node_id = " + target[0])) {
          c_static_function = row[0].starts_with("static ");
        }
        // Unless a file includes that .c file (the kernel's sched/build_policy.c).
        if (c_static_function) {
          const std::string base = fs::path(target[2]).filename().string();
          c_static_function = run("grep -rlF --include='*.c' --include='*.h' " + quote(base + "\"") + " " +
                                  quote(repo.string()) + " 2>/dev/null | head -n 1")
                                  .empty();
        }
      }
      bool rust_free_function = false;
      std::optional<std::string> rust_private_module;
      std::optional<RustImplOwner> rust_target_owner;
      std::string rust_nested_trait;
      if (target[2].ends_with(".rs")) {
        for (const auto& row : query(db, "SELECT COALESCE(signature, ''), start_line FROM nodes WHERE node_id = " +
                                             target[0])) {
          rust_free_function = rust_head_without_self(row[0]);
          rust_private_module =
              rust_private_impl_module(repo / target[2], target[2], std::atol(row[1].c_str()), row[0]);
          rust_target_owner = rust_impl_owner(rust_lines_of(repo / target[2]), std::atol(row[1].c_str()));
          rust_nested_trait =
              rust_nested_library_trait(rust_lines_of(repo / target[2]), std::atol(row[1].c_str()), rust_names);
        }
      }
      // A C++ target declared inside a class or struct: a member.
      bool cpp_member = false;
      if (cpp_file(target[2])) {
        cpp_member = !query(db, "SELECT 1 FROM nodes t JOIN nodes n ON n.file_id = t.file_id AND n.node_id <> "
                                "t.node_id WHERE t.node_id = " + target[0] +
                                    " AND n.kind = 'symbol' AND n.symbol_kind = 'class' AND n.start_line <= "
                                    "t.start_line AND n.end_line >= t.end_line LIMIT 1")
                        .empty();
      }
      // A script getter or setter (`get before() {`) is read, never called:
      // a call `x.before(d)` is another's method. A TypeScript function
      // at a module's top level (`export function findWrapping(`), never
      // written as a value in its file, is called by its name or through
      // a name an import binds, never as another object's member.
      bool script_accessor_target = false, ts_module_function = false, script_class_method = false;
      // A static method (`static arrayBuffer(`) is called through its
      // class's name (or this/super inside it), never on an instance.
      std::string script_static_class;
      if (script_file(target[2])) {
        const auto owner =
            query(db, "SELECT n.display_name FROM nodes t JOIN nodes n ON n.file_id = t.file_id AND n.node_id <> "
                      "t.node_id WHERE t.node_id = " + target[0] +
                          " AND n.kind = 'symbol' AND n.symbol_kind = 'class' AND n.start_line <= t.start_line AND "
                          "n.end_line >= t.end_line ORDER BY n.start_line DESC LIMIT 1");
        script_class_method = !owner.empty();
        for (const auto& row : query(db, "SELECT COALESCE(signature, '') FROM nodes WHERE node_id = " + target[0])) {
          std::string head = row[0];
          head.erase(0, std::min(head.size(), head.find_first_not_of(" \t")));
          if (head.starts_with("static ")) {
            head.erase(0, 7);
            if (!owner.empty()) script_static_class = last_part(owner[0][0]);
          }
          script_accessor_target = head.starts_with("get ") || head.starts_with("set ");
          std::string bare = row[0];
          bare.erase(0, std::min(bare.size(), bare.find_first_not_of(" \t")));
          for (const char* word : {"export ", "async "}) {
            if (bare.starts_with(word)) bare.erase(0, std::strlen(word));
          }
          ts_module_function = (target[2].ends_with(".ts") || target[2].ends_with(".tsx")) &&
                               bare.starts_with("function") && python_container.empty() &&
                               !script_written_as_value(repo / target[2], target[1]);
        }
      }
      const bool nested_python_function = python_container == "function";
      const bool python_method = python_container == "class";
      // python: a list mutator a class written on a list overrides
      // (`class _ExplodedList(List[_T])` with its own `append`): on any other
      // receiver the call is the builtin list's.
      bool python_list_override = false;
      if (python_method && (target[1] == "append" || target[1] == "extend" || target[1] == "insert")) {
        const auto owner = query(
            db, "SELECT COALESCE(n.signature, '') FROM nodes t JOIN nodes n ON n.file_id = t.file_id AND n.node_id <> "
                "t.node_id WHERE t.node_id = " + target[0] +
                    " AND n.kind = 'symbol' AND n.symbol_kind = 'class' AND n.start_line <= t.start_line AND "
                    "n.end_line >= t.end_line ORDER BY n.start_line DESC LIMIT 1");
        if (!owner.empty()) {
          const std::string& head = owner[0][0];
          for (const char* base : {"(list", " list)", " list,", "List[", "UserList"}) {
            python_list_override = python_list_override || head.find(base) != std::string::npos;
          }
        }
      }
      std::size_t start = 0;
      while (start < refs.size()) {
        std::size_t end = refs.find('\n', start);
        if (end == std::string::npos) end = refs.size();
        const std::string line = refs.substr(start, end - start);
        start = end + 1;
        char name[512], path[4096];
        long number = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%511s %ld %4095s %n", name, &number, path, &consumed) < 3) continue;
        const std::string text = line.substr(consumed);
        if (!calls_word(text, target[1])) continue;
        held_site = false;
        std::string rel = path;
        if (rel.starts_with("./")) rel = rel.substr(2);
        const std::size_t call_at = call_position(text, target[1]);
        const bool python = rel.ends_with(".py");
        if (call_at != std::string::npos &&
            (declaration_line(text, call_at, python) || split_c_declaration(rel, number, target[1]))) {
          ++declarations;
          if (verbose) std::printf("    declaration left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A C++ constructor's member initializer (`Ptr(const char* s) :
        // value(s) {}`, `: value(s),` on a line of its own) initializes a
        // member: no call inside a function body.
        // (A script's `: f(x)` is a ternary's arm.)
        const bool script_site = rel.ends_with(".js") || rel.ends_with(".ts") || rel.ends_with(".tsx") ||
                                 rel.ends_with(".jsx") || rel.ends_with(".mjs") || rel.ends_with(".cjs");
        if (call_at != std::string::npos && !python && !script_site && !rel.ends_with(".c") &&
            cpp_member_initializer(text, call_at)) {
          ++initializers;
          if (verbose) std::printf("    member initializer left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A call in a macro's replacement text (`#define deflateInit(s, l)
        // deflateInit_(s, l, ...)`) sits in no function body.
        if (rel.ends_with(".c") || rel.ends_with(".h") || rel.ends_with(".cc") || rel.ends_with(".cpp") ||
            rel.ends_with(".hpp")) {
          const std::size_t first = text.find_first_not_of(" \t");
          const std::string before = number > 1 ? line_of(repo / rel, number - 1) : std::string();
          const std::size_t last = before.find_last_not_of(" \t\r");
          if ((first != std::string::npos && text[first] == '#') || (last != std::string::npos && before[last] == '\\')) {
            ++macro_lines;
            if (verbose) std::printf("    macro definition left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        if (rel.ends_with(".rs") && rust_macro_rules_line(repo / rel, number)) {
          ++macro_lines;
          if (verbose) std::printf("    macro definition left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // C++: a free function (in no class, not `A::f`) is never called
        // as a member: `m.fact_graph_for_epoch(..)` calls a std::function
        // or pointer field of that name.
        const bool cpp_free_target = cpp_file(target[2]) && cpp_file(rel) && !cpp_member &&
                                     target[1].find("::") == std::string::npos;
        if (((c_sources && rel.ends_with(".c")) || cpp_free_target) && call_at != std::string::npos &&
            ((call_at >= 1 && text[call_at - 1] == '.') || (call_at >= 2 && text.compare(call_at - 2, 2, "->") == 0))) {
          ++pointer_fields;
          if (verbose) std::printf("    pointer field left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // java: a call on a field, parameter or local declared with a class
        // imported from outside the corpus (`cookieManager.removeAllCookies(
        // null)` on an android.webkit.CookieManager): the library's.
        if (rel.ends_with(".java") && call_at != std::string::npos && call_at >= 1 && text[call_at - 1] == '.' &&
            java_library_receiver(repo / rel, text, call_at, [&](const std::string& path) {
              return !query(db, "SELECT 1 FROM files WHERE path = " + quote(path) + " OR path LIKE " +
                                    quote("%/" + path) + " LIMIT 1").empty();
            })) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // java: a call whose written argument count no method of the name
        // in the corpus takes (`onStop()` beside `onStop(LifecycleOwner o)`,
        // in a class extending a library's view): the library's.
        if (rel.ends_with(".java") && call_at != std::string::npos) {
          const int arguments = java_argument_count(text, call_at + last_part(target[1]).size());
          bool takes = arguments < 0;
          if (!takes) {
            // The head is the line naming the method, below its annotations.
            const std::string method = last_part(target[1]);
            for (const auto& row : query(db, "SELECT f.path, n.start_line FROM nodes n JOIN files f ON f.file_id = "
                                             "n.file_id WHERE f.path LIKE '%.java' AND n.display_name = " +
                                                 quote(method))) {
              const auto& lines = rust_lines_of(repo / row[0]);
              const long first = std::atol(row[1].c_str());
              std::string head;
              for (long k = first; k >= 1 && k < first + 6 && k <= static_cast<long>(lines.size()); ++k) {
                if (lines[k - 1].find(method + "(") != std::string::npos) {
                  head = lines[k - 1];
                  break;
                }
              }
              const index_build::JavaParameters p = index_build::java_parameters(method, head);
              if (p.count < 0 || (p.varargs ? arguments >= p.count - 1 : arguments == p.count)) takes = true;
            }
          }
          if (!takes) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        // A Python function nested in another is called by its bare name
        // only: `out.extend(..)` beside a nested `def extend` is the list's;
        // a method never by its bare name: `range(n)` beside a method
        // `range` is the built-in.
        const bool member_site = call_at != std::string::npos && call_at >= 1 && text[call_at - 1] == '.';
        // A script's member call in a file that is no test, of a method a
        // test file defines (`persister.restoreClient()` on a `Persister`
        // beside a test's mock `{ async restoreClient() {..} }`): nothing
        // outside the tests holds a test's objects.
        if (script_site && member_site && test_role_path(target[2]) && !test_role_path(rel)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        if (python && call_at != std::string::npos &&
            ((nested_python_function && member_site) || (python_method && !member_site))) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A `str`-only or `set`-only method name (`text.startswith("#")`,
        // `names.union(more)`), or a list mutator a list subclass of the
        // repository overrides (`result.extend(..)`), on a receiver other
        // than self, cls or a class: the string's, the set's or the list's.
        if (python && member_site && python_method &&
            (python_str_method_call(text, call_at, target[1]) ||
             (python_list_override && python_other_receiver(text, call_at)))) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // `html.escape(raw)` after `import html`: the library module's.
        if (python && member_site) {
          auto modules = python_modules_by_file.find(rel);
          if (modules == python_modules_by_file.end()) {
            modules = python_modules_by_file.emplace(rel, python_library_modules(repo / rel, repo)).first;
          }
          std::size_t start = call_at - 1;
          while (start > 0 && is_word(text[start - 1])) --start;
          const bool dotted_before = start > 0 && text[start - 1] == '.';
          if (!dotted_before && modules->second.count(text.substr(start, call_at - 1 - start))) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          // `sniffio.current_async_library_cvar.reset(t)`, `os.path.join(..)`:
          // a chain of names from such a module.
          std::size_t chain = start;
          while (chain > 1 && text[chain - 1] == '.' && is_word(text[chain - 2])) {
            --chain;
            while (chain > 0 && is_word(text[chain - 1])) --chain;
          }
          const bool plain_chain = chain == 0 || !(text[chain - 1] == '.' || text[chain - 1] == ')' ||
                                                   text[chain - 1] == ']' || is_word(text[chain - 1]));
          const std::string receiver = text.substr(chain, call_at - 1 - chain);
          const std::string head = receiver.substr(0, receiver.find('.'));
          // What such a module's call made: `match.group(1)` after `match =
          // re.match(..)` in the function, `self._decoder.reset()` where the
          // file sets `self._decoder` only to `codecs.getincrementaldecoder(..)(..)`.
          auto library_made = [&](const std::string& assigned) {
            const std::size_t lead = assigned.find_first_not_of(" \t");
            if (lead == std::string::npos) return false;
            std::size_t end = lead;
            while (end < assigned.size() && is_word(assigned[end])) ++end;
            // `weakref.proxy(t)`, `copy.copy(x)`, `typing.cast(T, x)` give
            // back what they are given.
            const std::string module = assigned.substr(lead, end - lead);
            return end < assigned.size() && assigned[end] == '.' && module != "weakref" && module != "copy" &&
                   module != "typing" && modules->second.count(module) > 0;
          };
          bool made = false;
          if (plain_chain && receiver.find('.') == std::string::npos && !receiver.empty()) {
            const std::vector<std::string>& lines = rust_lines_of(repo / rel);
            for (long at = number - 1; at >= 1 && at >= number - 40; --at) {
              const std::string& line = lines[at - 1];
              const std::size_t lead = line.find_first_not_of(" \t");
              if (lead == std::string::npos) continue;
              if (line.compare(lead, 4, "def ") == 0 || line.compare(lead, 10, "async def ") == 0) break;
              if (line.compare(lead, receiver.size() + 3, receiver + " = ") != 0) continue;
              made = library_made(line.substr(lead + receiver.size() + 3));
              break;
            }
          } else if (plain_chain && head == "self" && std::count(receiver.begin(), receiver.end(), '.') == 1) {
            std::size_t sets = 0, library = 0;
            for (const std::string& line : rust_lines_of(repo / rel)) {
              const std::size_t at = line.find(receiver + " = ");
              if (at == std::string::npos || (at > 0 && (is_word(line[at - 1]) || line[at - 1] == '.'))) continue;
              ++sets;
              library += library_made(line.substr(at + receiver.size() + 3)) ? 1 : 0;
            }
            made = sets > 0 && sets == library;
          }
          if (plain_chain && (made || (dotted_before && head != "self" && modules->second.count(head)))) {
            ++namesakes;
            if (verbose) std::printf("    library value left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        // `unquote(path)` after `from urllib.parse import unquote`: the
        // library module's function, not the corpus's namesake.
        if (python && !member_site && call_at != std::string::npos) {
          auto modules = python_modules_by_file.find(rel);
          if (modules == python_modules_by_file.end()) {
            modules = python_modules_by_file.emplace(rel, python_library_modules(repo / rel, repo)).first;
          }
          if (modules->second.count(target[1])) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        if (python && member_site && python_string_literal_call(text, call_at)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // go: a method is never called by its bare name: `uintptr(p)`
        // beside a method `uintptr` is the conversion.
        if (rel.ends_with(".go") && target[2].ends_with(".go") && call_at != std::string::npos && !member_site &&
            !query(db, "SELECT 1 FROM nodes WHERE node_id = " + target[0] + " AND signature LIKE 'func (%' LIMIT 1")
                 .empty()) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        if (rel.ends_with(".go") && member_site && go_library_package_call(repo / rel, text, call_at)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A method of a class a test module defines (a test's stand-in
        // mapping's `values`) is out of reach of a module outside the tests:
        // no such module imports a test module.
        auto python_test_path = [](const std::string& path) {
          const std::string name = fs::path(path).filename().string();
          return path.starts_with("tests/") || path.starts_with("test/") || path.find("/tests/") != std::string::npos ||
                 path.find("/test/") != std::string::npos || name.starts_with("test_") || name.ends_with("_test.py") ||
                 name == "conftest.py";
        };
        if (python && member_site && python_method && python_test_path(target[2]) && !python_test_path(rel)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        if (python && member_site && python_container_receiver(repo / rel, number, text, call_at)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // `self.result.append(..)` where the class binds `self.result` only
        // to containers, `kwargs.items()` on a `**kwargs` parameter,
        // `s.title().split()` on what a str-only method returned.
        if (python && member_site && python_method &&
            (python_container_attribute_or_kwargs(repo / rel, number, text, call_at) ||
             python_str_result_call(text, call_at))) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A module-level Python function is a member only of its module:
        // `schema.items()` on a receiver that no import of the file binds
        // to a module is another type's method (dict's).
        if (python && member_site && python_container.empty()) {
          auto imported = python_imports_by_file.find(rel);
          if (imported == python_imports_by_file.end()) {
            imported = python_imports_by_file.emplace(rel, python_imported_modules(repo / rel, repo)).first;
          }
          const std::string head = receiver_head(text, call_at);
          if (head.empty() || !imported->second.count(head)) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        // A member call on a parameter or local whose written type is a
        // builtin's or a library module's (`fp: IO[str]`, `name: str`).
        if (python && member_site) {
          static const std::set<std::string> kBuiltinTypes = {"str",  "bytes", "int",   "float", "bool",
                                                               "dict", "list",  "set",   "tuple", "frozenset"};
          auto modules = python_modules_by_file.find(rel);
          if (modules == python_modules_by_file.end()) {
            modules = python_modules_by_file.emplace(rel, python_library_modules(repo / rel, repo)).first;
          }
          const std::string head = receiver_head(text, call_at);
          std::string type = head.empty() || head == "self" || head == "cls" ? std::string()
                                                                              : python_written_type(repo / rel, number, head);
          type = type.substr(0, type.find('.'));
          if (!type.empty() && type != "Any" && (kBuiltinTypes.count(type) || modules->second.count(type))) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        // A bare call of a parameter or local of the function around it
        // (`def _search_schema(schema, matcher): .. matcher(value)`).
        if (python && !member_site && call_at != std::string::npos && python_local_callee(repo / rel, number, target[1])) {
          ++held_sites;
          held_site = true;
          if (verbose) std::printf("    parameter or local left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
        }
        if (rel.ends_with(".go") && member_site && go_library_receiver(repo / rel, number, text, call_at)) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A Rust method dispatches on its receiver's type. A receiver
        // written with another concrete type than the impl's around the
        // target (`dispatcher: &Dispatch` calling `clone` of `impl Clone
        // for Field`, `self.as_str()` in `impl Value for String` beside
        // `Level::as_str`) calls that type's own; one without a written
        // type reaches no library trait's method the corpus implements
        // (`impl AsMut<[u8]> for Window<T>`), nor a namesake of a method
        // of core's Option, Result or Pin (`.ok().and_then(..)`,
        // `waker.take().unwrap_or_else(..)`), by anything written.
        if (rel.ends_with(".rs") && member_site) {
          const auto [kind, written] = rust_receiver_written(rust_lines_of(repo / rel), number, text, call_at);
          static const std::set<std::string> kWrappers = {"Self", "Box", "Rc", "Arc", "Pin", "Cow", "ManuallyDrop",
                                                          "Ref", "RefMut", "MutexGuard", "RwLockReadGuard",
                                                          "RwLockWriteGuard", "AssertUnwindSafe"};
          const std::size_t colons = written.rfind("::");
          const std::string last = colons == std::string::npos ? written : written.substr(colons + 2);
          const bool other_type =
              kind == RustReceiver::typed && rust_target_owner && rust_names.count(rust_target_owner->type) &&
              !last.empty() && last != rust_target_owner->type && !kWrappers.count(last) &&
              !rust_passed_on.count(last) &&
              (colons != std::string::npos || rust_names.count(last) ||
               rust_std_written_type(rust_lines_of(repo / rel), last) || rust_used_name(rust_lines_of(repo / rel), last) ||
               rust_primitive_type(last));
          const bool library_trait_target =
              (rust_target_owner && !rust_target_owner->trait.empty() &&
               !rust_trait_names.count(rust_target_owner->trait)) ||
              !rust_nested_trait.empty();
          const bool untyped_library =
              kind == RustReceiver::untyped && (library_trait_target || rust_core_method_name(target[1]));
          // A receiver written with a type the corpus never declares (a
          // generic parameter, `visitor: V` with `V: de::Visitor<'de>`; a
          // field `stream: S`) reaches a library trait's method through
          // that trait, whichever impl it is (an impl nested in a function
          // too, of `serde::de::Visitor` or a trait `use serde::de;` names).
          const bool generic_library = kind == RustReceiver::typed && library_trait_target && !last.empty() &&
                                       !rust_names.count(last) && !kWrappers.count(last) &&
                                       colons == std::string::npos;
          // What a path call into a crate the corpus never names returns
          // (`tokio_test::io::Builder::new().read(&b).build()`) is that
          // crate's value.
          const std::string chain_head = rust_chain_path_head(rust_lines_of(repo / rel), number, text, call_at);
          const bool foreign_value = !chain_head.empty() && !rust_names.count(chain_head) && chain_head != "crate" &&
                                     chain_head != "self" && chain_head != "super" && chain_head != "std" &&
                                     chain_head != "core" && chain_head != "alloc";
          if (other_type || untyped_library || generic_library || foreign_value) {
            ++namesakes;
            if (verbose) {
              std::printf("    receiver namesake left out (%s): %s:%ld %.100s\n",
                          other_type || generic_library ? written.c_str() : foreign_value ? chain_head.c_str() : "untyped",
                          rel.c_str(), number, text.c_str());
            }
            continue;
          }
        }
        // A Rust method on what a function of the corpus returns, every
        // function of that name written to return a raw pointer, an
        // Option or a Result: core's method.
        bool rust_core_returned = false;
        if (rel.ends_with(".rs") && member_site) {
          if (const auto [callee, type] = rust_returning_callee(text, call_at); !callee.empty()) {
            const auto heads = query(db, "SELECT COALESCE(n.signature, ''), f.path, n.start_line FROM nodes n JOIN "
                                         "files f ON f.file_id = n.file_id WHERE f.path LIKE '%.rs' AND "
                                         "n.symbol_kind = 'function' AND n.display_name = " + quote(callee));
            std::size_t chosen = 0;
            rust_core_returned = true;
            for (const auto& row : heads) {
              if (!type.empty()) {
                std::vector<std::string> lines;
                std::ifstream in(repo / row[1]);
                for (std::string l; std::getline(in, l);) lines.push_back(l);
                if (rust_impl_type_above(lines, std::atol(row[2].c_str())) != type) continue;
              }
              ++chosen;
              rust_core_returned = rust_core_returned && rust_returns_core_type(row[0]);
            }
            rust_core_returned = rust_core_returned && chosen > 0;
          }
        }
        // A call in another file of a C function written `static` calls a
        // namesake (`pincode_cb(..)` on a local function pointer beside
        // another file's `static void pincode_cb(..)`).
        if (c_static_function && rel != target[2]) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        // A Rust function without `self` is never called as a method; one
        // without `pub` in an inherent impl never from outside its module.
        const bool rust_out_of_module = rust_private_module && rel != target[2] && !rust_private_module->empty() &&
                                        !rel.starts_with(*rust_private_module + "/");
        // `Weekday::from_u32(n)` beside `impl FromPrimitive for Month {
        // fn from_u32 }`: a path call written with another type of the
        // corpus than the impl of a library trait's method it names calls
        // that type's own (the library trait's default method).
        bool rust_other_type_path = false;
        if (rel.ends_with(".rs") && rust_target_owner && !rust_target_owner->trait.empty() &&
            !rust_trait_names.count(rust_target_owner->trait) && call_at != std::string::npos && call_at >= 3 &&
            text.compare(call_at - 2, 2, "::") == 0) {
          std::size_t start = call_at - 2;
          while (start > 0 && is_word(text[start - 1])) --start;
          const std::string type = text.substr(start, call_at - 2 - start);
          rust_other_type_path = !type.empty() && type[0] >= 'A' && type[0] <= 'Z' && type != "Self" &&
                                 (start == 0 || text[start - 1] != ':') && type != rust_target_owner->type &&
                                 rust_names.count(type) && !rust_trait_names.count(type) && !rust_passed_on.count(type);
          // `Self::default()` in `impl<D: Default> Digest for D` or in a
          // trait's default method: Self is no type the impl names.
          if (type == "Self" && (start == 0 || text[start - 1] != ':')) {
            const std::vector<std::string>& lines = rust_lines_of(repo / rel);
            for (long at = number; at >= 1 && at >= number - 300; --at) {
              const std::string& line = lines[at - 1];
              const std::size_t fn = line.find("fn ");
              if (fn == std::string::npos || (fn > 0 && is_word(line[fn - 1]))) continue;
              const auto caller = rust_impl_owner(lines, at);
              rust_other_type_path = !caller || caller->type != rust_target_owner->type;
              break;
            }
          }
        }
        if (rel.ends_with(".rs") && ((rust_free_function && member_site) || rust_out_of_module ||
                                     rust_foreign_path(text, call_at) || rust_other_type_path ||
                                     rust_passed_on_from_other_crate(text, call_at, target[1]) ||
                                     (!member_site && call_at != std::string::npos &&
                                      !(call_at >= 2 && text.compare(call_at - 2, 2, "::") == 0) &&
                                      rust_name_used_from_other_crate(
                                          rust_lines_of(repo / rel), target[1],
                                          [&](const std::string& head) { return rust_names.count(head) > 0; })) ||
                                     rust_core_returned ||
                                     (member_site && rust_literal_receiver_site(text, call_at)) ||
                                     (member_site && rust_std_receiver(repo / rel, number, text, call_at)) ||
                                     (member_site && rust_std_iterator_chain_site(text, call_at)) ||
                                     (member_site &&
                                      rust_library_builder_site(
                                          rust_lines_of(repo / rel), number, text, call_at,
                                          [&](const std::string& type) {
                                            return rust_name_used_from_other_crate(
                                                rust_lines_of(repo / rel), type,
                                                [&](const std::string& head) { return rust_names.count(head) > 0; });
                                          })))) {
          ++namesakes;
          if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          continue;
        }
        const std::string ext = fs::path(rel).extension().string();
        // A standard container's method on a receiver of a `std::` type.
        if (ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".cc" || ext == ".cpp" || ext == ".cxx") {
          // The file, then the headers it includes by a quoted path (beside
          // it, else from the corpus root) and, for `x-inl.h`, `x.h`: a
          // member's declaration sits in its class's header.
          auto file = texts_by_file.find(rel);
          if (file == texts_by_file.end()) {
            std::ifstream in(repo / rel);
            std::string own(std::istreambuf_iterator<char>(in), {});
            std::string all = own;
            std::vector<fs::path> headers;
            if (rel.ends_with("-inl.h")) headers.push_back(repo / (rel.substr(0, rel.size() - 6) + ".h"));
            for (const std::string& line : lines_of(own)) {
              // `#include "x.h"`, `#  include <lib/x.h>` of a corpus file.
              std::size_t at = line.find_first_not_of(" \t");
              if (at == std::string::npos || line[at] != '#') continue;
              at = line.find_first_not_of(" \t", at + 1);
              if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
              at = line.find_first_not_of(" \t", at + 7);
              if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) continue;
              const std::size_t start = at + 1, end = line.find(line[at] == '"' ? '"' : '>', start);
              if (end == std::string::npos) continue;
              const std::string spec = line.substr(start, end - start);
              const fs::path beside = (repo / rel).parent_path() / spec;
              if (line[at] == '"' && fs::exists(beside)) {
                headers.push_back(beside);
              } else if (fs::exists(repo / spec)) {
                headers.push_back(repo / spec);
              }
            }
            for (const fs::path& header : headers) {
              std::ifstream more(header);
              if (more) all.append("\n").append(std::istreambuf_iterator<char>(more), {});
            }
            file = texts_by_file.emplace(rel, std::move(all)).first;
          }
          if (cpp_std_namesake(text, target[1], file->second) || (cpp_member && cpp_rooted_call(text, call_at))) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          std::string before;
          if (call_at != std::string::npos) {
            std::ifstream in(repo / rel);
            std::string line_text;
            for (long i = 1; i < number && std::getline(in, line_text); ++i) before.append(line_text).push_back('\n');
          }
          if (!before.empty() && cpp_dependent_receiver(text, call_at, before, file->second)) {
            ++dependent_sites;
            held_site = true;
            if (verbose) std::printf("    dependent receiver set apart: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          }
        }
        if (ext == ".rb") {
          if (!ruby_types) {
            ruby_types.emplace();
            for (const auto& row : query(db, "SELECT DISTINCT n.display_name FROM nodes n JOIN files f ON f.file_id = "
                                             "n.file_id WHERE f.language = 'ruby' AND (n.symbol_kind = 'class' OR n.kind = 'module')")) {
              ruby_types->insert(row[0]);
            }
          }
          if (ruby_library_namesake(text, target[1], *ruby_types)) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        if (ext == ".js" || ext == ".mjs" || ext == ".cjs" || ext == ".jsx" || ext == ".ts" || ext == ".tsx") {
          auto packages = packages_by_file.find(rel);
          if (packages == packages_by_file.end()) {
            packages = packages_by_file.emplace(rel, script_package_names(repo / rel)).first;
          }
          // Not on the line that defines the function (`function listen (`);
          // a callback written in the call (`server.listen(port, function
          // () {`) does not matter.
          const bool defines = text.find("function " + target[1] + "(") != std::string::npos ||
                               text.find("function " + target[1] + " (") != std::string::npos;
          if (!defines && script_library_namesake(text, target[1], packages->second)) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          if (script_package_callback_receiver(repo / rel, number, receiver_head(text, call_at), packages->second)) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          if (!script_static_class.empty() && member_site) {
            std::size_t begin = call_at - 1;
            while (begin > 0 && is_word(text[begin - 1])) --begin;
            const std::string owner = text.substr(begin, call_at - 1 - begin);
            if (owner != script_static_class && owner != "this" && owner != "super") {
              ++namesakes;
              if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
              continue;
            }
          }
          // `#name` is a private member's own name, never the function
          // `name` (`this.#removeEventBridge(type)` beside a module's
          // `function removeEventBridge(..)`).
          if (call_at != std::string::npos && call_at >= 1 && text[call_at - 1] == '#') {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          // A bare name is bound lexically: `asString(date)` in a class's
          // method calls the module's `const asString = ..`, never the
          // class's method of that name, which is called on its object.
          if (script_class_method && call_at != std::string::npos && (call_at == 0 || text[call_at - 1] != '.')) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
          // A built-in's method, or a parameter or local of the functions
          // around the call (from the outermost function's first line).
          bool held_locally = false;
          const auto outermost = query(db, "SELECT MIN(n.start_line) FROM nodes n JOIN files f ON f.file_id = "
                                           "n.file_id WHERE f.path = " + quote(rel) + " AND n.kind = 'symbol' AND "
                                           "n.symbol_kind = 'function' AND n.start_line <= " + std::to_string(number) +
                                           " AND n.end_line >= " + std::to_string(number));
          const long from = outermost.empty() ? 0 : std::atol(outermost[0][0].c_str());
          if (call_at != std::string::npos && (call_at == 0 || text[call_at - 1] != '.')) {
            held_locally = from > 0 && script_local_callee(repo / rel, from, number, target[1]);
          }
          // The local is the function asked about (`const onEnd = () => ..`
          // in the function around the call): the call is its own, not a
          // namesake's.
          if (held_locally && rel == target[2]) {
            for (const auto& row : query(db, "SELECT start_line FROM nodes WHERE node_id = " + target[0])) {
              const long defined = std::atol(row[0].c_str());
              if (defined >= from && defined <= number) held_locally = false;
            }
          }
          // `...range(a, b)` spreads a bare call.
          const bool spread = call_at != std::string::npos && call_at >= 3 && text.compare(call_at - 3, 3, "...") == 0;
          if (script_accessor_target || (ts_module_function && member_site && !spread)) {
            bool imported = false;
            if (ts_module_function) {
              auto names = script_imports_by_file.find(rel);
              if (names == script_imports_by_file.end()) {
                names = script_imports_by_file.emplace(rel, script_imported_names(repo / rel)).first;
              }
              const std::string head = receiver_head(text, call_at);
              imported = !head.empty() && names->second.count(head);
            }
            if (!imported) {
              ++namesakes;
              if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
              continue;
            }
          }
          // A member call on a parameter or local whose written type a
          // package gives (`$pos: ResolvedPos` imported from a package):
          // that package's method.
          if (from > 0 && member_site && !spread) {
            const std::string head = receiver_head(text, call_at);
            std::string type = head.empty() || head == "this" ? std::string()
                                                              : script_written_type(repo / rel, from, number, head);
            // `this.ws.close()`: the type the class writes for the field
            // (`ws: WebSocket`, `constructor(private ws: WebSocket)`).
            if (head == "this") {
              std::size_t start = call_at - 1;
              while (start > 0 && (is_word(text[start - 1]) || text[start - 1] == '.' || text[start - 1] == '#')) --start;
              const std::string chain = text.substr(start, call_at - 1 - start);
              const std::string field = chain.substr(std::min(chain.size(), std::size_t{5}));
              if (chain.starts_with("this.") && !field.empty() && field.find('.') == std::string::npos) {
                type = script_written_type(repo / rel, 1, number, field);
              }
            }
            // A field's type neither defined here nor imported (`private
            // channel: BroadcastChannel`), or a local made by `new` of such
            // a type (`const message = new MessageChannel()`): the
            // platform's.
            bool platform = false;
            if (!type.empty() && std::isupper(static_cast<unsigned char>(type[0])) && !packages->second.count(type) &&
                (head == "this" || line_of_text(repo / rel, head + " = new " + type + "("))) {
              if (!script_defined_names) {
                script_defined_names.emplace();
                for (const auto& row : query(db, "SELECT DISTINCT display_name FROM nodes WHERE kind = 'symbol'")) {
                  script_defined_names->insert(row[0]);
                }
              }
              auto names = script_imports_by_file.find(rel);
              if (names == script_imports_by_file.end()) {
                names = script_imports_by_file.emplace(rel, script_imported_names(repo / rel)).first;
              }
              platform = !script_defined_names->count(type) && !names->second.count(type) &&
                         !script_type_parameter(repo / rel, type);
            }
            if (!type.empty() && (packages->second.count(type) || platform)) {
              ++namesakes;
              if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
              continue;
            }
          }
          if (held_locally) {
            ++held_sites;
            held_site = true;
            if (verbose) std::printf("    parameter or local left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
          } else if (script_builtin_member(text, target[1])) {
            ++namesakes;
            if (verbose) std::printf("    namesake left out: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        if (cpp_headers && (rel.ends_with(".h") || rel.ends_with(".hpp") || rel.ends_with(".hh") ||
                            rel.ends_with(".hxx"))) {
          // The innermost ctags function around the line.
          const std::tuple<long, long, std::string>* inner = nullptr;
          for (const auto& function : functions_of(rel)) {
            if (std::get<0>(function) <= number && number <= std::get<1>(function) &&
                (!inner || std::get<0>(function) >= std::get<0>(*inner))) {
              inner = &function;
            }
          }
          if (inner && !(std::get<0>(*inner) == number && std::get<2>(*inner) == target[1])) {
            theirs_of_site().insert(rel + ":" + last_part(std::get<2>(*inner)));
          }
          continue;
        }
        // The enclosing function by Global's own definitions of the file:
        // the last function-like one above.
        const auto& defs = defs_of(rel);
        if (defs.empty()) {
          // Global has no definitions for this language (Pygments lists only
          // references for some): the enclosing function from the graph.
          auto enclosing = graph_enclosing(rel, number, false);
          if (!enclosing.empty() && std::atol(enclosing[0][2].c_str()) == number) {
            const std::size_t call = call_position(text, target[1]);
            const std::size_t def = text.find(last_part(enclosing[0][3]), call == std::string::npos ? 0 : call);
            if (call != std::string::npos && def != std::string::npos && def > call) {
              enclosing = graph_enclosing(rel, number, true);
              if (enclosing.empty()) {
                ++outside;
                if (verbose) std::printf("    outside functions: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
              }
            }
          }
          if (!enclosing.empty() && enclosing[0][1] != target[0]) theirs_of_site().insert(enclosing[0][0]);
          continue;
        }
        auto above = std::upper_bound(defs.begin(), defs.end(), std::make_pair(number, std::string("\xff")));
        if (above == defs.begin()) continue;
        --above;
        if (above->first == number && above->second == target[1]) continue;  // the definition itself
        // C++: below the closing brace of the function Global credits, by
        // ctags's extent of it (`constexpr auto fields = make_fields<R>();`
        // at namespace scope), the call is in no function body.
        if (rel.ends_with(".cpp") || rel.ends_with(".cc") || rel.ends_with(".cxx")) {
          bool ended = false;
          for (const auto& function : functions_of(rel)) {
            if (std::get<0>(function) == above->first && last_part(std::get<2>(function)) == last_part(above->second)) {
              ended = std::get<1>(function) < number;
              if (!ended) break;
            }
          }
          if (ended) {
            ++outside;
            if (verbose) std::printf("    outside functions: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            continue;
          }
        }
        if (above->first == number) {
          const std::size_t call = call_position(text, target[1]);
          const std::size_t def = text.find(last_part(above->second), call == std::string::npos ? 0 : call);
          if (call != std::string::npos && def != std::string::npos && def > call) {
            const auto enclosing = graph_enclosing(rel, number, true);
            if (enclosing.empty()) {
              ++outside;
              if (verbose) std::printf("    outside functions: %s:%ld %.100s\n", rel.c_str(), number, text.c_str());
            } else if (enclosing[0][1] != target[0]) {
              theirs_of_site().insert(enclosing[0][0]);
            }
            continue;
          }
        }
        // A destructor, an operator or a constructor defined inside its
        // class is no definition of Global's, which credits its calls to
        // the function above it (and so is any function below a macro line
        // Global reads as a definition): the graph's function of that kind
        // around the line, starting below Global's last definition, is the
        // function there.
        if (cpp_file(rel)) {
          const auto enclosing = graph_enclosing(rel, number, false);
          if (!enclosing.empty() && std::atol(enclosing[0][2].c_str()) > above->first) {
            const std::string last = last_part(enclosing[0][3]);
            // Global's definition above read off a macro line
            // (`GTEST_DISABLE_MSC_DEPRECATED_PUSH_()`) names no function.
            bool special = last.starts_with("~") || last.starts_with("operator") || macro_name(above->second);
            if (!special) {
              const std::string& whole = enclosing[0][3];
              const std::size_t colons = whole.rfind("::");
              special = colons != std::string::npos && colons > 0 && last_part(whole.substr(0, colons)) == last;
            }
            if (!special) {
              special = !query(db, "SELECT 1 FROM nodes n JOIN files f ON f.file_id = n.file_id WHERE f.path = " +
                                       quote(rel) + " AND n.symbol_kind = 'class' AND n.display_name = " +
                                       quote(last) + " AND n.start_line < " + enclosing[0][2] +
                                       " AND n.end_line >= " + std::to_string(number) + " LIMIT 1")
                             .empty();
            }
            if (special) {
              if (enclosing[0][1] != target[0]) theirs_of_site().insert(enclosing[0][0]);
              continue;
            }
          }
        }
        // c and c++: a `#define` inside a function body (`#define
        // FUZ_DISPLAYTEST(..)` in `FUZ_test`) is a definition of Global's,
        // which credits the calls below it to the macro: the graph's
        // function around both owns them.
        if (macro_name(above->second) && (cpp_file(rel) || rel.ends_with(".c"))) {
          const auto& lines = rust_lines_of(repo / rel);
          const std::string define = above->first >= 1 && above->first <= static_cast<long>(lines.size())
                                         ? lines[above->first - 1]
                                         : std::string();
          const std::size_t hash = define.find_first_not_of(" \t");
          const auto enclosing = graph_enclosing(rel, number, false);
          if (hash != std::string::npos && define[hash] == '#' && define.find("define", hash) != std::string::npos &&
              !enclosing.empty() && std::atol(enclosing[0][2].c_str()) < above->first) {
            if (enclosing[0][1] != target[0]) theirs_of_site().insert(enclosing[0][0]);
            continue;
          }
        }
        theirs_of_site().insert(rel + ":" + last_part(above->second));
      }
      // A call of the function inside itself (recursion) writes no edge.
      for (const std::string& id : theirs_all) {
        if (id != target[2] + ":" + last_part(target[1])) out.theirs.insert(id);
      }
      for (const std::string& id : theirs_held) {
        if (id != target[2] + ":" + last_part(target[1]) && !out.theirs.count(id)) out.held.insert(id);
      }
      return out;
    };
    auto report = [&](const std::vector<std::vector<std::string>>& targets, const char* what) {
      std::size_t found = 0, missing = 0, extra = 0, held = 0, held_found = 0;
      for (const auto& target : targets) {
        const Callers callers = callers_of(target);
        held += callers.held.size();
        for (const std::string& id : callers.held) held_found += callers.ours.count(id);
        if (verbose) {
          for (const std::string& id : callers.held) std::printf("    held    %s\n", id.c_str());
        }
        const std::set<std::string>& ours = callers.ours;
        const std::set<std::string>& theirs = callers.theirs;
        std::size_t f = 0;
        for (const std::string& id : theirs) f += ours.count(id);
        found += f;
        missing += theirs.size() - f;
        for (const std::string& id : ours) extra += theirs.count(id) ? 0 : 1;
        std::printf("  callers of %-32s global %3zu ours %3zu found %3zu\n", target[1].c_str(), theirs.size(),
                    ours.size(), f);
        if (verbose) {
          for (const std::string& id : theirs) {
            if (!ours.count(id)) std::printf("    missing %s\n", id.c_str());
          }
          for (const std::string& id : ours) {
            if (!theirs.count(id)) std::printf("    extra   %s\n", id.c_str());
          }
        }
      }
      std::printf("callers of %zu functions %s: found %zu, missing %zu, extra %zu (%.1f%% of Global's; target >= "
                  "85%%)\n",
                  targets.size(), what, found, missing, extra, found + missing ? 100.0 * found / (found + missing) : 0.0);
      if (held > 0) {
        // Raw: with the callers whose sites call a parameter or local of
        // the target's name counted as Global's.
        std::printf("  raw, counting %zu callers set apart (their sites only call a parameter or local of that "
                    "name, or a member on a receiver declared through a dependent alias): %.1f%% (%zu of %zu)\n",
                    held, 100.0 * (found + held_found) / (found + missing + held), found + held_found,
                    found + missing + held);
      }
    };
    // C and C++ name a method defined outside its class `A<T>::f`: unique
    // by that last part, as Global and a reader name it (`f` beside
    // `logger::f` and `registry::f` is no unique name).
    std::map<std::string, std::size_t> c_family_names;
    auto c_family = [](const std::string& path) {
      for (const char* ext : {".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"}) {
        if (path.ends_with(ext)) return true;
      }
      return false;
    };
    for (const auto& row : query(db, "SELECT s.name, f.path FROM symbols s JOIN files f ON f.file_id = s.file_id")) {
      if (c_family(row[1])) ++c_family_names[last_part(row[0])];
    }
    auto unique_name = [&](const std::vector<std::string>& candidate) {
      return !c_family(candidate[2]) || c_family_names[last_part(candidate[1])] <= 1;
    };
    std::vector<std::vector<std::string>> fixed;
    for (const auto& candidate : fixed_candidates) {
      if (fixed.size() == 15) break;
      if (unique_name(candidate)) fixed.push_back(candidate);
    }
    report(fixed, "with a call edge");
    // The same measure on 15 functions chosen without looking at our edges:
    // unique names, in node-id order, that Global calls inside a function.
    std::vector<std::vector<std::string>> called;
    for (const auto& candidate : query(db, "SELECT n.node_id, n.display_name, f.path FROM nodes n JOIN files f ON "
                                           "f.file_id = n.file_id WHERE n.symbol_kind = 'function' AND "
                                           "length(n.display_name) >= 5 AND n.display_name IN (SELECT name FROM "
                                           "symbols GROUP BY name HAVING COUNT(*) = 1) ORDER BY " + sample_order +
                                           " LIMIT 400")) {
      if (called.size() == 15) break;
      if (unique_name(candidate) && !callers_of(candidate).theirs.empty()) called.push_back(candidate);
    }
    report(called, "Global calls");
    // QUOR_BENCH_SEED=N: 15 more functions Global calls, drawn at random
    // (seeded) from every unique name instead of the first in node-id order.
    if (const char* seed = std::getenv("QUOR_BENCH_SEED")) {
      auto pool = query(db, "SELECT n.node_id, n.display_name, f.path FROM nodes n JOIN files f ON f.file_id = "
                            "n.file_id WHERE n.symbol_kind = 'function' AND length(n.display_name) >= 5 AND "
                            "n.display_name IN (SELECT name FROM symbols GROUP BY name HAVING COUNT(*) = 1) "
                            "ORDER BY n.node_id");
      std::mt19937_64 random(std::strtoull(seed, nullptr, 10));
      std::shuffle(pool.begin(), pool.end(), random);
      std::vector<std::vector<std::string>> drawn;
      for (std::size_t i = 0; i < pool.size() && i < 400 && drawn.size() < 15; ++i) {
        if (unique_name(pool[i]) && !callers_of(pool[i]).theirs.empty()) drawn.push_back(pool[i]);
      }
      report(drawn, (std::string("Global calls, seed ") + seed).c_str());
    }
    std::printf("call sites left out: %zu script calls of a parameter or local, %zu of library namesakes, %zu "
                "outside functions, %zu prototype lines, %zu "
                "function-pointer fields (C; C++ fields named like a free function), %zu in macro definitions (C/C++, Rust `macro_rules!`), %zu member "
                "initializers (C++)\n",
                held_sites, namesakes, outside, declarations, pointer_fields, macro_lines, initializers);
    if (dependent_sites > 0) {
      std::printf("call sites set apart: %zu C++ member calls on a receiver declared through an alias of a dependent "
                  "type (`typedef typename ..`), in the raw figure\n",
                  dependent_sites);
    }

    // Import statements (one per file, line and specifier) whose module
    // names an indexed file by its language's rule, and how many of those
    // link to a file that the rule names.
    std::set<std::string> suffixes;  // of files, and of directories with a trailing "/"
    for (const auto& row : query(db, "SELECT path FROM files")) {
      const std::string& path = row[0];
      for (std::size_t end = 0; end != std::string::npos; end = path.find('/', end + 1)) {
        const std::string head = end == 0 ? path : path.substr(0, end + 1);
        for (std::size_t at = 0;;) {
          suffixes.insert(head.substr(at));
          const std::size_t slash = head.find('/', at);
          if (slash == std::string::npos || slash + 1 >= head.size()) break;
          at = slash + 1;
        }
        if (end == 0 && path.find('/') == 0) break;
      }
    }
    std::map<std::string, std::array<std::size_t, 3>> by_language;  // statements, in repository, linked right
    for (const auto& row : query(db,
                                 "SELECT f.language, i.module_specifier, MAX(COALESCE(r.path, '')), f.path FROM "
                                 "import_refs i "
                                 "JOIN files f ON f.file_id = i.file_id LEFT JOIN files r ON r.file_id = "
                                 "i.resolved_file_id GROUP BY i.file_id, i.source_line, i.module_specifier")) {
      const std::string& language = row[0];
      std::string spec = row[1];
      const std::string& resolved = row[2];
      auto& counts = by_language[language];
      ++counts[0];
      std::vector<std::string> tails;  // any one names the module
      bool relative = false;
      auto dotted = [](std::string text, char from, const std::string& to) {
        std::string out;
        for (char c : text) out += c == from ? to : std::string(1, c);
        return out;
      };
      if (language == "java" || language == "kotlin") {
        if (spec.starts_with("static ")) spec = spec.substr(7);
        const std::string path = dotted(spec, '.', "/");
        tails = {path + ".java", path + ".kt", path.substr(0, path.rfind('/')) + ".java"};
      } else if (language == "python") {
        relative = spec.starts_with(".");
        tails = {dotted(spec, '.', "/") + ".py", dotted(spec, '.', "/") + "/__init__.py"};
      } else if (language == "go") {
        tails = {spec + "/"};
      } else if (language == "c" || language == "cpp") {
        if (spec.size() > 2 && spec.front() == '<' && spec.back() == '>') spec = spec.substr(1, spec.size() - 2);
        tails = {spec};
      } else if (language == "ruby") {
        tails = {spec.ends_with(".rb") ? spec : spec + ".rb"};
      } else if (language == "rust") {
        relative = spec.starts_with("crate::");
      } else if (language == "javascript" || language == "typescript" || language == "tsx") {
        // A relative path that climbs above the corpus root names no file of it.
        long depth = static_cast<long>(std::count(row[3].begin(), row[3].end(), '/'));
        bool above = false;
        for (std::size_t at = 0; at <= spec.size() && !above;) {
          std::size_t end = spec.find('/', at);
          if (end == std::string::npos) end = spec.size();
          const std::string segment = spec.substr(at, end - at);
          if (segment == "..") above = --depth < 0;
          else if (!segment.empty() && segment != ".") ++depth;
          at = end + 1;
        }
        relative = spec.starts_with(".") && !above;
      } else if (language == "php") {
        const std::string path = dotted(spec, '\\', "/");
        const std::size_t cut = path.find('/');
        tails = {path + ".php", cut == std::string::npos ? path : path.substr(cut + 1) + ".php"};
      }
      bool in_repository = relative;
      bool right = relative && !resolved.empty();
      for (const std::string& tail : tails) {
        if (!suffixes.count(tail)) continue;
        in_repository = true;
        const std::string dir = tail.ends_with("/") ? tail : "";
        if (!resolved.empty() && (resolved == tail || resolved.ends_with("/" + tail) ||
                                  (!dir.empty() && (resolved.starts_with(dir) ||
                                                    resolved.find("/" + dir) != std::string::npos)))) {
          right = true;
        }
      }
      if (in_repository) ++counts[1];
      if (in_repository && right) ++counts[2];
      if (verbose && in_repository && !right && counts[1] - counts[2] <= 15) {
        std::printf("    import not linked: %s %s -> %s\n", language.c_str(), row[1].c_str(),
                    resolved.empty() ? "(none)" : resolved.c_str());
      }
    }
    for (const auto& [language, counts] : by_language) {
      std::printf("imports %-10s statements %8zu in repository %8zu linked to the right file %8zu (%.1f%%; target "
                  ">= 95%%)\n",
                  language.c_str(), counts[0], counts[1], counts[2], counts[1] ? 100.0 * counts[2] / counts[1] : 0.0);
    }

    std::printf("50 resolved calls for review (path:line caller -> target @ target path [source] | line):\n");
    for (std::size_t i = 0; i < sample.size() && i < 50; ++i) {
      const auto& row = sample[i];
      std::string text = line_of(repo / row[0], std::stoll(row[1]));
      if (text.size() > 100) text.resize(100);
      std::printf("  %s:%s %s -> %s @ %s [%s] | %s\n", row[0].c_str(), row[1].c_str(), row[3].c_str(), row[2].c_str(),
                  row[4].c_str(), row[5].c_str(), text.c_str());
    }
    fs::remove_all(work);
  }
  return 0;
}
