// Macro uses in c and cpp sources that the grammars cannot read as written:
// what the collector makes of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/parser_tree_sitter.h"

namespace {

using ::testing::ElementsAreArray;

// The key handed to the parser for the file itself, for instance
// "src/sample.cc::module::src/sample.cc". Calls outside any definition carry it as their source,
// and records() compares against it to print them as "module".
std::string module_key(const std::string& path) { return path + "::module::" + path; }

// "function NAME START-END" per definition, then "SOURCE->TARGET @LINE" per
// call ("module" for the file).
std::vector<std::string> records(const std::string& language, const std::string& source,
                                 const std::string& path = "src/sample.cc") {
  // The default path ends in .cc for the c cases as well; which language is meant is told by the
  // language argument. The module key has to be made from the same path, or the comparison further
  // down would not recognize calls made by the file.
  graph::SymbolExtraction x = graph::parse_symbols_and_edges(path, source, language, module_key(path));
  std::vector<std::string> out;
  // Definitions are listed in the order the parser returns them, which the expected lists
  // therefore fix too.
  for (const auto& d : x.symbols) {
    // The node type is coarser than the keyword: the expected lists show struct, union and enum as
    // "class" and a namespace as "module". Lines count from 1 and both ends are included, so a
    // definition on a single line reads "3-3".
    out.push_back(d.node_type + " " + d.name + " " + std::to_string(d.start_line) + "-" + std::to_string(d.end_line));
  }
  for (const auto& e : x.edges) {
    // Other edges, such as the one an #include may give, are left out, so a case needs to list
    // only definitions and calls.
    if (e.edge_type != "calls") continue;
    // The file's key is tested first, since cutting it at the last "::" would print the path. For
    // other sources the cut leaves the last part of the name: a definition listed as "function
    // A::q" has its calls listed under "q->", and sink<M>::sink has them under "sink->".
    std::string from = e.source_node_key == module_key(path) ? "module"
                                                             : e.source_node_key.substr(e.source_node_key.rfind("::") + 2);
    // The target is printed as recorded, with its qualifiers or receiver, so base_t::begin and
    // values.construct stay whole where the source side would be cut.
    out.push_back(from + "->" + e.target_ref + " @" + std::to_string(e.line));
  }
  return out;
}

// The language is the name the parser takes, "c" or "cpp". The expected list holds the definitions
// first and the calls after them, in the format records() produces, whatever their order in the
// source.
struct Case {
  std::string what;
  std::string language;
  std::string source;
  std::vector<std::string> want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Lasts until the end of the loop's turn, so a failure inside prints the case's description
    // and its source. Without it the message would show two lists and not say which table entry
    // they belong to.
    SCOPED_TRACE(c.what + " (" + c.language + "):\n" + c.source);
    // Compares length and order as well as content, so a made-up symbol or an extra call fails
    // just as a lost one does. EXPECT lets the remaining cases run after a failure.
    EXPECT_THAT(records(c.language, c.source), ElementsAreArray(c.want));
  }
}

// A macro alone on its line has to be told apart by what follows it. NS_BEGIN before a class is no
// part of it, so class A is 2-4 and not 1-4. BOOL before "check(int v)" and a body is the return
// type, so check is 1-5 with the macro's line included. Taking the first kind for a type, or the
// second for a marker, would shift the ranges or lose the definition.
TEST(CMacros, LoneMacroLinesAreNoPartOfADeclaration) {
  // The same spelling counts differently by place. LOG_IF in a function's body is a call, and so
  // are the calls in its arguments. Outside functions, ABSL_FLAG(int, ..., 256 << 10, ...) has a
  // type and a literal and leaves no record, while INSTANTIATE_SUITE(All, Engine, Values("a")) has
  // neither a type keyword nor a bare literal and gives two calls of the namespace.
  // PRIVATE_UNLESS_TESTED: in a class acts as an access specifier, but RETRY: in a body is a
  // label, and the call after it is kept.
  expect_cases({
      {"namespace macros around a class", "cpp",
       "NS_BEGIN\n"
       "class A {\n"
       "  void run() { go(); }\n"
       "};\n"
       "NS_END\n"
       "void f() { g(); }\n",
       {"class A 2-4", "function run 3-3", "function f 6-6", "run->go @3", "f->g @6"}},
      {"a macro line with arguments and one inside the class", "cpp",
       "#include <x.h>\n"
       "DECLARE_THING(A)\n"
       "class B : public Base {\n"
       "  Q_OBJECT\n"
       " public:\n"
       "  int size() const { return n(); }\n"
       "  DISALLOW_COPY(B)\n"
       "};\n",
       {"class B 3-8", "function size 6-6", "size->n @6"}},
      {"glibc declaration brackets", "c",
       "__BEGIN_DECLS\n"
       "struct s { int a; };\n"
       "int get(void) { return a(); }\n"
       "__END_DECLS\n",
       {"class s 2-2", "function get 3-3", "get->a @3"}},
      {"a macro return type on its own line stays", "c",
       "BOOL\n"
       "check(int v)\n"
       "{\n"
       "  return test(v);\n"
       "}\n",
       {"function check 1-5", "check->test @4"}},
      {"an export macro before a template header on its line", "cpp",
       "FMT_EXPORT template <typename T>\n"
       "void print(T v) { write(v); }\n"
       "API_DECL(x) template <typename T> class Box {\n"
       "  void fill() { put(); }\n"
       "};\n",
       {"function print 2-2", "class Box 3-5", "function fill 4-4", "print->write @2", "fill->put @4"}},
      {"a macro before a function-defining macro", "cpp",
       "NS_BEGIN\n"
       "TEST(Suite, Name) { call(); }\n"
       "NS_END\n",
       {"function Suite.Name 2-2", "Suite.Name->call @2"}},
      // In a function's body a macro line before a call is a statement;
      // a macro return type before a function in a namespace stays one.
      {"a statement macro on its own line in a body", "cpp",
       "namespace n {\n"
       "struct B {\n"
       "  void assign(int c) {\n"
       "    if (c) {\n"
       "      TRY { fill(c); } CATCH_ANY { drop(c); RETHROW }\n"
       "      CATCH_END\n"
       "      destroy();\n"
       "    }\n"
       "  }\n"
       "};\n"
       "BOOL\n"
       "check(int v)\n"
       "{\n"
       "  return test(v);\n"
       "}\n"
       "}\n",
       {"module n 1-16", "class B 2-10", "function assign 3-9", "function check 11-15", "assign->fill @5",
        "assign->drop @5", "assign->destroy @7", "check->test @14"}},
      {"a macro standing for an access specifier; a label in a body stays", "cpp",
       "/*!\n"
       "*/\n"
       "class Json // NOLINT(special-member-functions)\n"
       "{\n"
       "    static T* create(Args&& ... args)\n"
       "    {\n"
       "    }\n"
       "  PRIVATE_UNLESS_TESTED:\n"
       "    /*!\n"
       "    @brief a value\n"
       "    */\n"
       "    union value\n"
       "    {\n"
       "        value(unsigned_t v) noexcept : number_unsigned(v) {}\n"
       "        value(float_t v) noexcept : number_float(v) {}\n"
       "    };\n"
       "  private:\n"
       "    /*!\n"
       "    */\n"
       "    void check() const { verify(); }\n"
       "};\n"
       "void after() { RETRY: again(); }\n",
       {"class Json 3-21", "function create 5-7", "class value 12-16", "function value 14-14", "function value 15-15",
        "function check 20-20",
        "function after 22-22", "check->verify @20", "after->again @22"}},
      // Outside functions and classes a macro call with a type and a
      // literal among its arguments is no declaration; one without a type
      // keeps its calls, and in a body it stays a statement.
      {"macro call statements with a type and a literal outside functions", "cpp",
       "ABSL_FLAG(int, stack_limit, 256 << 10,\n"
       "          \"default stack limit\");\n"
       "namespace n {\n"
       "SETGET_FUNCS(dev_type, struct dev_item, type, 64);\n"
       "INSTANTIATE_SUITE(All, Engine, Values(\"a\"));\n"
       "struct extra {\n"
       "  int flags;\n"
       "};\n"
       "int check(int v) {\n"
       "  LOG_IF(v > 1, \"big %d\", count(v));\n"
       "  return test(v);\n"
       "}\n"
       "}\n",
       {"module n 3-13", "class extra 6-8", "function check 9-12", "n->INSTANTIATE_SUITE @5", "n->Values @5",
        "check->LOG_IF @10", "check->count @10", "check->test @11"}},
      // `const` starts no expression and `true` is a literal too.
      {"macro call statements with a const type or a boolean outside functions", "cpp",
       "namespace d {\n"
       "DEFINE_DECORATOR(test_suite, const char*, \"\");\n"
       "DEFINE_DECORATOR(skip, bool, true);\n"
       "struct after {\n"
       "  int flags;\n"
       "};\n"
       "int check(int v) {\n"
       "  return test(v);\n"
       "}\n"
       "}\n",
       {"module d 1-10", "class after 4-6", "function check 7-9", "check->test @8"}},
  });
}

// With "static" in front, a macro call in c++ could take the remainder of the namespace down with
// it. The functions behind it, f on 5-8 and h on 9, are what shows that this does not happen. The
// c case is the counterpart: there the same form is a declaration and gives no call at all.
TEST(CMacros, StorageWordsBeforeADeclaringMacroLeaveTheFileReadable) {
  // A macro call at namespace level is credited to the namespace, hence "Eigen->DECLARE_CONST @2".
  // The one inside f is credited to f, even with "const" before it. In the p4f_MZERO line only
  // vec_sl is a call: (Packet4f) and (Packet4ui) are casts and must not be listed.
  expect_cases({
      {"c++: the rest of the namespace stays", "cpp",
       "namespace Eigen {\n"
       "static DECLARE_CONST(ZERO, 0);  // {0, 0}\n"
       "static _DECLARE_Packet4i(ONE, 1);\n"
       "static Packet4f p4f_MZERO = (Packet4f) vec_sl((Packet4ui)a, (Packet4ui)b);\n"
       "inline int f(int a) {\n"
       "  const _DECLARE_Packet4ui(mask, 0xFFFF0000);\n"
       "  return g(a);\n"
       "}\n"
       "inline int h() { return k(); }\n"
       "}\n",
       {"module Eigen 1-10", "function f 5-8", "function h 9-9", "Eigen->DECLARE_CONST @2", "Eigen->_DECLARE_Packet4i @3",
        "Eigen->vec_sl @4", "f->_DECLARE_Packet4ui @6", "f->g @7", "h->k @9"}},
      {"c reads them as declarations, as before", "c",
       "static DEFINE_MUTEX(lock);\n"
       "static LIST_HEAD(pending);\n"
       "int f(int a) { return g(a); }\n",
       {"function f 3-3", "f->g @3"}},
  });
}

// An annotation must neither become the function's name nor appear as a call: "void f()
// LOCKS_EXCLUDED(mu_) { g(); }" gives function f and the call to g, nothing else. Members after
// the annotated one are part of many cases, because a misread annotation tends to show up as a
// class that ends early. Prototypes such as "bool p() MUST_USE_RESULT;" have no body and give no
// record.
TEST(CMacros, AnnotationMacrosAreNoPartOfAName) {
  expect_cases({
      {"annotations after the parameters", "cpp",
       "class A {\n"
       "  void f() LOCKS_EXCLUDED(mu_) { g(); }\n"
       "  int h() const SHARED_LOCKS_REQUIRED(mu_) MUST_USE_RESULT { return k(); }\n"
       "  bool p() MUST_USE_RESULT;\n"
       "};\n"
       "void A::q() NO_THREAD_SAFETY_ANALYSIS {\n"
       "  r();\n"
       "}\n",
       {"class A 1-5", "function f 2-2", "function h 3-3", "function A::q 6-8", "f->g @2", "h->k @3",
        "q->r @7"}},
      // Inline macros before a class template's constructors and before
      // an operator's return type: the class and every member after them
      // stay.
      {"inline macros before template constructors and operators", "cpp",
       "template <class Key, class Compare>\n"
       "class set : public base_t\n"
       "{\n"
       "   public:\n"
       "   template <class InputIterator>\n"
       "   BOOST_CONTAINER_FORCEINLINE set(InputIterator first, InputIterator last)\n"
       "      : base_t(true, first, last, key_compare())\n"
       "   {}\n"
       "   BOOST_CONTAINER_FORCEINLINE set & operator=(BOOST_COPY_ASSIGN_REF(set) other)\n"
       "   {  return assign_from(other);  }\n"
       "   BOOST_CONTAINER_FORCEINLINE bool operator()(const Key& k) const\n"
       "   {  return contains(k);  }\n"
       "   BOOST_CONTAINER_FORCEINLINE iterator begin()\n"
       "   {  return this->base_t::begin();  }\n"
       "};\n",
       {"class set 2-15", "function set 6-8", "function operator= 9-10", "function operator() 11-12",
        "function begin 13-14", "set->key_compare @7", "operator=->assign_from @10", "operator()->contains @12",
        "begin->base_t::begin @14"}},
      // A qualifier macro after a pointer's star, and a function whose
      // name is written as macros are, after an export macro and a type,
      // under the c++ grammar (which reads a c header first).
      {"qualifier macros after stars and a macro-like function name", "cpp",
       "XXH_FORCE_INLINE void\n"
       "XXH3_accumulate(     xxh_u64* XXH_RESTRICT acc,\n"
       "                const xxh_u8* XXH_RESTRICT input,\n"
       "                      size_t nbStripes)\n"
       "{\n"
       "    XXH3_accumulate_512(acc, input);\n"
       "}\n"
       "XXH_PUBLIC_API XXH128_hash_t\n"
       "XXH128(const void* input, size_t len, XXH64_hash_t seed)\n"
       "{\n"
       "    return XXH3_128bits_withSeed(input, len, seed);\n"
       "}\n"
       "XXH_PUBLIC_API XXH128_hash_t XXH128_PROTO(const void* input);\n",
       {"function XXH3_accumulate 1-7", "function XXH128 8-12", "XXH3_accumulate->XXH3_accumulate_512 @6",
        "XXH128->XXH3_128bits_withSeed @11"}},
      {"a parameter's type written as a macro before a pack's dots", "cpp",
       "template <typename Allocator>\n"
       "struct allocator_traits\n"
       "{\n"
       "   template <class T, class ...Args>\n"
       "   BOOST_CONTAINER_FORCEINLINE static void construct(Allocator & a, T* p, BOOST_FWD_REF(Args)... args)\n"
       "   {  allocator_traits::priv_construct(a, p);  }\n"
       "   static void other(BOOST_RV_REF(T) x) { run(x); }\n"
       "};\n",
       {"class allocator_traits 2-8", "function construct 5-6", "function other 7-7",
        "construct->allocator_traits::priv_construct @6", "other->run @7"}},
      {"annotations after an operator's parameters", "cpp",
       "struct H {\n"
       "  H & operator=(H && rhs) BOOST_NOEXCEPT_IF(is_nothrow<C>::value)\n"
       "  {\n"
       "    return assign(rhs);\n"
       "  }\n"
       "  bool operator()(int a) const BOOST_NOEXCEPT { return less(a); }\n"
       "  void after() { more(); }\n"
       "};\n",
       {"class H 1-8", "function operator= 2-5", "function operator() 6-6", "function after 7-7",
        "operator=->assign @4", "operator()->less @6", "after->more @7"}},
      {"annotations after a function named with leading underscores", "c",
       "static inline void __task_unlock(struct rq *rq)\n"
       "\t__releases(rq->lock)\n"
       "{\n"
       "\tunpin(rq);\n"
       "}\n"
       "struct rq *__lock(struct rq *rq)\n"
       "\t__acquires(rq->pi)\n"
       "\t__acquires(rq->lock);\n"
       "void later(void) { more(); }\n",
       {"function __task_unlock 1-5", "function later 9-9", "__task_unlock->unpin @4", "later->more @9"}},
      {"attribute macros before the name", "c",
       "static __printf(4, 0) int log_it(int a)\n"
       "{\n"
       "  return emit(a);\n"
       "}\n"
       "static int after(void)\n"
       "{\n"
       "  return more();\n"
       "}\n"
       "int __THROW foo (void) { return bar(); }\n"
       "static int __init setup(void) { return init_it(); }\n",
       {"function log_it 1-4", "function after 5-8", "function foo 9-9", "function setup 10-10",
        "log_it->emit @3", "after->more @7", "foo->bar @9", "setup->init_it @10"}},
      {"export macros and qualified return types", "cpp",
       "GTEST_API_ TestInfo* MakeInfo(int a) { return make(a); }\n"
       "ABSL_MUST_USE_RESULT std::string StrCat(int a) { return cat(a); }\n"
       "ABSL_MUST_USE_RESULT\n"
       "Status Parse(int a) { return parse(a); }\n",
       {"function MakeInfo 1-1", "function StrCat 2-2", "function Parse 4-4", "MakeInfo->make @1",
        "StrCat->cat @2", "Parse->parse @4"}},
      {"a macro after a template header, before a dependent return type", "cpp",
       "namespace absl {\n"
       "template <class T>\n"
       "ABSL_MUST_USE_RESULT constexpr\n"
       "    typename std::enable_if<std::is_unsigned<T>::value, T>::type\n"
       "    rotr(T x, int s) noexcept {\n"
       "  return rotate_right(x, s);\n"
       "}\n"
       "template <class T>\n"
       "ABSL_INTERNAL_CONSTEXPR_CLZ inline\n"
       "    typename std::enable_if<std::is_unsigned<T>::value, T>::type\n"
       "    bit_width(T x) noexcept { return count(x); }\n"
       "}\n",
       {"module absl 1-12", "function rotr 3-7", "function bit_width 9-11", "rotr->rotate_right @6",
        "bit_width->count @11"}},
      {"names in parentheses that dodge a function-like macro", "cpp",
       "struct D {\n"
       "  result_type(max)() const { return b(); }\n"
       "  static constexpr T(min)() { return a(); }\n"
       "  int (*getfp())(int) { return 0; }\n"
       "};\n",
       {"class D 1-5", "function max 2-2", "function min 3-3", "function getfp 4-4", "max->b @2", "min->a @3"}},
      {"macros before constructors, destructors and qualified names", "cpp",
       "class SPDLOG_API logger\n"
       "{\n"
       "public:\n"
       "  FMT_CONSTEXPR logger() : n(0) {}\n"
       "  explicit FMT_CONSTEXPR logger(int v) : n(v) {}\n"
       "  FMT_CONSTEXPR20 ~logger() { free_it(); }\n"
       "  void info(int m) { log(m); }\n"
       "};\n"
       "SPDLOG_INLINE sink<M>::sink(int v)\n"
       "    : v_(v)\n"
       "{\n"
       "  start();\n"
       "}\n"
       "void SPDLOG_INLINE ns::base_sink<M>::flush() { flush_(); }\n"
       "SPDLOG_INLINE std::string sink<M>::to_string_(int v) { return conv(v); }\n"
       "SPDLOG_INLINE logger::~logger() { stop(); }\n",
       {"class logger 1-8", "function logger 4-4", "function logger 5-5", "function ~logger 6-6",
        "function info 7-7", "function sink<M>::sink 9-13", "function ns::base_sink<M>::flush 14-14",
        "function sink<M>::to_string_ 15-15", "function logger::~logger 16-16", "~logger->free_it @6",
        "info->log @7", "sink->start @12", "flush->flush_ @14", "to_string_->conv @15", "~logger->stop @16"}},
      {"macros before a specialization's name", "cpp",
       "namespace internal {\n"
       "template<> EIGEN_STRONG_INLINE Packet4f pand<Packet4f>(const Packet4f& a, const Packet4f& b)\n"
       "{ return vand(a, b); }\n"
       "template<> EIGEN_DEVICE_FUNC inline Packet2d Ops<Packet2d>::por<Packet2d>(const Packet2d& a) { return vor(a); }\n"
       "EIGEN_STRONG_INLINE Packet4f padd(const Packet4f& a) { return vadd(a); }\n"
       "}\n",
       {"module internal 1-6", "function pand<Packet4f> 2-3", "function Ops<Packet2d>::por<Packet2d> 4-4",
        "function padd 5-5", "pand<Packet4f>->vand @3", "por<Packet2d>->vor @4", "padd->vadd @5"}},
      {"macros before conversion operators", "cpp",
       "struct half {\n"
       "  EIGEN_DEVICE_FUNC operator float() const { return to_float(*this); }\n"
       "  EIGEN_DEVICE_FUNC explicit EIGEN_CONSTEXPR operator bool() const { return ok(); }\n"
       "  void after() { more(); }\n"
       "};\n",
       {"class half 1-5", "function operator float 2-2", "function operator bool 3-3", "function after 4-4",
        "operator float->to_float @2", "operator bool->ok @3", "after->more @4"}},
      {"a return type written as a macro before an operator", "cpp",
       "template <typename E>\n"
       "class Value {\n"
       "public:\n"
       "  template <typename T> DISABLEIF_RETURN((IsPointer<T>), (bool)) operator==(const T& r) const { return eq(r); }\n"
       "  template <typename T> friend DISABLEIF_RETURN((IsValue<T>), (bool)) operator!=(const T& l, const Value& r) {\n"
       "    return !(r == l);\n"
       "  }\n"
       "  template <typename T>\n"
       "  DISABLEIF_RETURN((NotExpr<IsSame<T, Ch> >),(Value&)) operator[](T* name) { return find(name); }\n"
       "  bool IsNull() const { return check(); }\n"
       "};\n",
       {"class Value 2-11", "function operator== 4-4", "function operator!= 5-7", "function operator[] 9-9",
        "function IsNull 10-10", "operator==->eq @4", "operator[]->find @9", "IsNull->check @10"}},
      {"conversion operators defined outside their class", "cpp",
       "struct RNG {\n"
       "  operator int();\n"
       "  unsigned next() { return 1; }\n"
       "};\n"
       "inline RNG::operator int() { return (int)next(); }\n"
       "template<typename T> inline\n"
       "Mat::operator Vec<T, 4>() const { return Vec<T, 4>(); }\n"
       "int use(double x) { return int(x) + 1; }\n",
       {"class RNG 1-4", "function next 3-3", "function RNG::operator int 5-5",
        "function Mat::operator Vec<T, 4> 6-7", "function use 8-8", "operator int->next @5",
        "operator Vec<T, 4>->Vec<T, 4> @7", "use->int @8"}},
      {"a conditional annotation between a destructor's parameters and its body", "cpp",
       "struct Init {\n"
       "  inline ~Init()\n"
       "#if defined CHECKS && !defined NO_ASSERT\n"
       "  EXCEPTION_SPEC(assert_exception)\n"
       "#endif\n"
       "  {\n"
       "    finished();\n"
       "  }\n"
       "  int finished() { return 1; }\n"
       "};\n",
       {"class Init 1-10", "function ~Init 2-8", "function finished 9-9", "~Init->finished @7"}},
      {"a macro return type beside a function named like no class stays", "cpp",
       "struct S {\n"
       "  BOOL check(int v) { return test(v); }\n"
       "};\n",
       {"class S 1-3", "function check 2-2", "check->test @2"}},
      {"a name in parentheses that dodges a function-like macro, in c", "c",
       "#define htab_size(h) ((h)->size)\n"
       "size_t\n"
       "(htab_size) (htab_t h)\n"
       "{\n"
       "  return count(h);\n"
       "}\n",
       {"function htab_size 2-6", "htab_size->count @5"}},
      {"old-style definitions returning a pointer, an attribute before the star", "c",
       "void *myalloc(q, n, m)\n"
       "    void *q;\n"
       "    unsigned n, m;\n"
       "{\n"
       "    return calloc(n, m);\n"
       "}\n"
       "char ZLIB_INTERNAL *gz_strwinerror (error)\n"
       "     DWORD error;\n"
       "{\n"
       "    return format(error);\n"
       "}\n"
       "const char * ZEXPORT gzerror(file, errnum)\n"
       "    gzFile file;\n"
       "    int *errnum;\n"
       "{\n"
       "    return message(file);\n"
       "}\n"
       "int *table(void);\n"
       "int *pick(int a) { return table(); }\n",
       {"function myalloc 1-6", "function gz_strwinerror 7-11", "function gzerror 12-17", "function pick 19-19",
        "myalloc->calloc @5", "gz_strwinerror->format @10", "gzerror->message @16", "pick->table @19"}},
      {"a storage class before an attribute macro", "c",
       "extern int ZEXPORT unzeof (unzFile file)\n"
       "{\n"
       "    return at_end(file);\n"
       "}\n"
       "extern \"C\" int plain(int x) { return x; }\n",
       {"function unzeof 1-4", "function plain 5-5", "unzeof->at_end @3"}},
      {"export macros in any case before documented class names", "cpp",
       "class Foundation_API Clock\n"
       "\t/// A monotonic clock.\n"
       "\t/* more */\n"
       "{\n"
       "public:\n"
       "  void start() { run(); }\n"
       "};\n"
       "class JSON_API Array: public Base\n"
       "\t/// An array.\n"
       "{\n"
       "  int size() const { return count(); }\n"
       "};\n"
       "struct tag value;\n"
       "void after() { more(); }\n",
       {"class Clock 1-7", "function start 6-6", "class Array 8-12", "function size 11-11", "function after 14-14",
        "start->run @6", "size->count @11", "after->more @14"}},
      {"a macro between enum and its name", "c",
       "enum OVS_PACKED_ENUM icmp_state {\n"
       "    ICMPS_FIRST,\n"
       "};\n"
       "struct conn_icmp {\n"
       "    struct conn up;\n"
       "};\n"
       "static struct conn_icmp *\n"
       "cast(const struct conn *conn)\n"
       "{\n"
       "    return CONTAINER_OF(conn, struct conn_icmp, up);\n"
       "}\n"
       "static int\n"
       "update(struct conn *c)\n"
       "{\n"
       "    return check(cast(c));\n"
       "}\n",
       {"class icmp_state 1-3", "class conn_icmp 4-6", "function cast 7-11", "function update 12-16",
        "cast->CONTAINER_OF @10", "update->check @15", "update->cast @15"}},
      {"a macro after the name of a class or enum", "cpp",
       "struct Field FLATBUFFERS_FINAL_CLASS : private Table {\n"
       "  enum Offsets FLATBUFFERS_VTABLE_UNDERLYING_TYPE {\n"
       "    VT_NAME = 4\n"
       "  };\n"
       "  int offset() const { return get(VT_NAME); }\n"
       "};\n"
       "struct Schema FLATBUFFERS_FINAL_CLASS {\n"
       "  int enums() const { return find(); }\n"
       "};\n"
       "enum class KIND_CODES { A };\n",
       {"class Field 1-6", "class Offsets 2-4", "function offset 5-5", "class Schema 7-9", "function enums 8-8",
        "class KIND_CODES 10-10", "offset->get @5", "enums->find @8"}},
      {"calls and declarations that look alike stay", "cpp",
       "void f(int x) {\n"
       "  if (x) RETURN_IF_ERROR(check(x));\n"
       "  FOO_TYPE y(x);\n"
       "  const BAR* z = get();\n"
       "}\n",
       {"function f 1-5", "f->RETURN_IF_ERROR @2", "f->check @2", "f->get @4"}},
  });
}

// What `#if 0` encloses is never compiled: an unbalanced `else` or `}` in
// it does not end the function around it, nor makes a function `if`; an
// `#else` arm, a nested conditional and what follows `#endif` stay.
TEST(CMacros, DisabledBlocksAreNotRead) {
  expect_cases({
      {"an else arm and a closing brace inside #if 0", "c",
       "static int open_it(const char *a)\n"
       "{\n"
       "  while (a)\n"
       "    {\n"
       "      if (start(a))\n"
       "        a++;\n"
       "#if 0\n"
       "      else if (other(a))\n"
       "        {\n"
       "          gone();\n"
       "}\n"
       "#endif\n"
       "      a = next(a);\n"
       "    }\n"
       "  return 0;\n"
       "}\n"
       "void later(void) { more(); }\n",
       {"function open_it 1-16", "function later 17-17", "open_it->start @5", "open_it->next @13",
        "later->more @17"}},
      {"#if 0 with a nested conditional and an #else arm", "c",
       "# if 0 /* old */\n"
       "#ifdef X\n"
       "void hidden(void) { a(); }\n"
       "#endif\n"
       "void old(void) { b(); }\n"
       "#else\n"
       "void kept(void) { c(); }\n"
       "#endif\n"
       "#if 01\n"
       "void also(void) { d(); }\n"
       "#endif\n",
       {"function kept 7-7", "function also 10-10", "kept->c @7", "also->d @10"}},
  });
}

// How the function is named depends on the macro. TEST, TEST_F and TYPED_TEST join their two
// arguments, as in Suite.Name. SYSCALL_DEFINE3(read, ...) gives sys_read and
// COMPAT_SYSCALL_DEFINE1(close, ...) gives compat_sys_close. Others, such as
// DEFINE_HANDLER(on_exit), INIT_HOOK(setup) and TEST_CASE("adds"), keep the macro's own name.
// Calls in the body are listed under that name, so a wrong name would show in both kinds of
// record.
TEST(CMacros, MacroCallsWithABodyDefineAFunction) {
  expect_cases({
      {"test macros in cpp", "cpp",
       "TEST(Suite, Name) {\n"
       "  write_summary(1);\n"
       "}\n"
       "TEST_F(Fixture, Other) { write_summary(2); }\n"
       "namespace x {\n"
       "TYPED_TEST(Typed, Third) { write_summary(3); }\n"
       "}\n",
       {"function Suite.Name 1-3", "function Fixture.Other 4-4", "module x 5-7", "function Typed.Third 6-6",
        "Suite.Name->write_summary @2", "Fixture.Other->write_summary @4", "Typed.Third->write_summary @6"}},
      // A built-in type as a macro's first argument reads as a parameter
      // list, and the recovery loses the file: the type is no argument.
      {"test bodies calling macros with a built-in type first", "cpp",
       "namespace re2 {\n"
       "TEST(ArgTest, Int16) {\n"
       "  PARSE_FOR_TYPE(int16_t, 0);\n"
       "}\n"
       "TEST(ArgTest, Uint32) {\n"
       "  PARSE_FOR_TYPE(unsigned int, 3);\n"
       "  CHECK_TYPE(long, limit(1));\n"
       "  check(2);\n"
       "}\n"
       "}\n",
       {"module re2 1-10", "function ArgTest.Int16 2-4", "function ArgTest.Uint32 5-9",
        "ArgTest.Int16->PARSE_FOR_TYPE @3", "ArgTest.Uint32->PARSE_FOR_TYPE @6", "ArgTest.Uint32->CHECK_TYPE @7",
        "ArgTest.Uint32->limit @7", "ArgTest.Uint32->check @8"}},
      {"system calls in c", "c",
       "SYSCALL_DEFINE3(read, unsigned int, fd, char __user *, buf, size_t, count)\n"
       "{\n"
       "\treturn ksys_read(fd, buf, count);\n"
       "}\n"
       "COMPAT_SYSCALL_DEFINE1(close, int, fd)\n"
       "{\n"
       "\treturn close_fd(fd);\n"
       "}\n"
       "static int later(void)\n"
       "{\n"
       "\treturn more();\n"
       "}\n",
       {"function sys_read 1-4", "function compat_sys_close 5-8", "function later 9-12",
        "sys_read->ksys_read @3", "compat_sys_close->close_fd @7", "later->more @11"}},
      {"a system call with no arguments but its name", "c",
       "/* getpid */\n"
       "SYSCALL_DEFINE0(getpid)\n"
       "{\n"
       "\treturn task_tgid_vnr(current);\n"
       "}\n"
       "DEFINE_HANDLER(on_exit)\n"
       "{\n"
       "\tcleanup();\n"
       "}\n",
       {"function sys_getpid 2-5", "function DEFINE_HANDLER 6-9", "sys_getpid->task_tgid_vnr @4",
        "DEFINE_HANDLER->cleanup @8"}},
      // Old C without a return type (an implicit int): a function of its
      // own name, not a call; a call with other arguments, one with its
      // `;` and one inside a body stay calls.
      {"old c functions without a return type", "c",
       "char msg[] = \"none\";\n"
       "vfork()\n"
       "{\n"
       "  write(1, msg, sizeof(msg));\n"
       "}\n"
       "main(argc, argv)\n"
       "{\n"
       "  exit(vfork());\n"
       "}\n"
       "int x = setup();\n"
       "void g(void) {\n"
       "  step(1)\n"
       "  {\n"
       "    done();\n"
       "  }\n"
       "}\n",
       {"function vfork 2-5", "function main 6-9", "function g 11-16", "vfork->write @4", "main->exit @8",
        "main->vfork @8", "module->setup @10", "g->step @12", "g->done @14"}},
      // With its parameters declared before the body (`foo (a) int a; {`);
      // one with a return type, and a prototype followed by a block in a
      // body, stay as they were.
      {"old c functions without a return type declaring their parameters", "c",
       "foo (a)\n"
       "     int a;\n"
       "{\n"
       "  return helper (a);\n"
       "}\n"
       "qux (a, s)\n"
       "     register int a;\n"
       "     char *s;\n"
       "{\n"
       "  return foo (a);\n"
       "}\n"
       "int\n"
       "typed (p)\n"
       "     char *p;\n"
       "{\n"
       "  return qux (1, p);\n"
       "}\n"
       "void g (void) { h (x); int y; { done (); } }\n",
       {"function foo 1-5", "function qux 6-11", "function typed 12-17", "function g 18-18", "foo->helper @4",
        "qux->foo @10", "typed->qux @16", "g->h @18", "g->done @18"}},
      // Parameters spelled through a macro after the name (portable old
      // style): the name written before the macro, called by that name.
      {"old style parameters through a macro after the name", "c",
       "TRIO_PRIVATE BOOLEAN_T\n"
       "TrioIsQualifier\n"
       "TRIO_ARGS2((character, base),\n"
       "\t   TRIO_CONST char character,\n"
       "\t   int base)\n"
       "{\n"
       "  return helper(character);\n"
       "}\n"
       "static int\n"
       "other TRIO_ARGS1((x), int x)\n"
       "{\n"
       "  return TrioIsQualifier(x, 10);\n"
       "}\n"
       "INIT_HOOK(setup)\n"
       "{\n"
       "  run();\n"
       "}\n"
       "TRIO_PRIVATE trio_userdef_t *\n"
       "TrioFindNamespace\n"
       "TRIO_ARGS1((name),\n"
       "\t   TRIO_CONST char *name)\n"
       "{\n"
       "  return other(1);\n"
       "}\n",
       {"function TrioIsQualifier 2-8", "function other 9-13", "function INIT_HOOK 14-17",
        "function TrioFindNamespace 18-24", "TrioIsQualifier->helper @7", "other->TrioIsQualifier @12",
        "INIT_HOOK->run @16", "TrioFindNamespace->other @23"}},
      {"system calls in cpp", "cpp",
       "SYSCALL_DEFINE1(close, int, fd)\n{\n  return close_fd(fd);\n}\n",
       {"function sys_close 1-4", "sys_close->close_fd @3"}},
      // A macro that pastes a suffix onto the names of the file's functions
      // (the includer defines it): each function, type and call is named by
      // what is written inside it.
      {"functions named through a name-building macro", "c",
       "typedef struct FN(Histogram) {\n"
       "  int data_[4];\n"
       "} FN(Histogram);\n"
       "\n"
       "static BROTLI_INLINE void FN(HistogramClear)(FN(Histogram)* self) {\n"
       "  memset(self->data_, 0, sizeof(self->data_));\n"
       "}\n"
       "\n"
       "static BROTLI_INLINE void FN(ClearHistograms)(\n"
       "    FN(Histogram)* array, size_t length) {\n"
       "  size_t i;\n"
       "  for (i = 0; i < length; ++i) FN(HistogramClear)(array + i);\n"
       "}\n",
       {"class Histogram 1-3", "function HistogramClear 5-7", "function ClearHistograms 9-13",
        "HistogramClear->memset @6", "ClearHistograms->HistogramClear @12"}},
      {"other macros keep their own name; a string argument names nothing", "cpp",
       "TEST_CASE(\"adds\") { add(); }\n"
       "PHP_FUNCTION(strlen) { count(); }\n",
       {"function TEST_CASE 1-1", "function PHP_FUNCTION 2-2", "TEST_CASE->add @1", "PHP_FUNCTION->count @2"}},
      {"a macro loop in a body defines nothing", "c",
       "void f(void) {\n"
       "  LIST_FOR_EACH(p, head) {\n"
       "    use(p);\n"
       "  }\n"
       "}\n",
       {"function f 1-5", "f->LIST_FOR_EACH @2", "f->use @3"}},
      {"statements the c++ grammar reads as definitions keep their calls", "cpp",
       "void Reset() {\n"
       "  GetData() = nullptr;\n"
       "  GetCapacity() = 0;\n"
       "  LIST_FOR_EACH(p, head) {\n"
       "    use(p);\n"
       "  }\n"
       "}\n",
       {"function Reset 1-7", "Reset->GetData @2", "Reset->GetCapacity @3", "Reset->LIST_FOR_EACH @4",
        "Reset->use @5"}},
  });
}

// These forms can make a grammar give up on the text around them, so most cases end with an
// ordinary function whose range and calls must come out whole. A construct may itself leave no
// record: ABSL_INTERNAL_TRY and CRITICAL_SECTION open blocks and are not listed, but the calls
// inside their blocks are credited to the enclosing function.
TEST(CMacros, BlockAndOperatorMacrosKeepWhatFollows) {
  expect_cases({
      {"a template head spelled as a macro with its requires clause", "cpp",
       "namespace ranges\n"
       "{\n"
       "    RANGES_FUNC_BEGIN(transform)\n"
       "        template(typename I, typename O, typename F)(\n"
       "            requires input_iterator<I> AND\n"
       "            weakly_incrementable<O>)\n"
       "        constexpr transform_result<I, O> //\n"
       "        RANGES_FUNC(transform)(I first, I last, O out, F fun) //\n"
       "        {\n"
       "            for(; first != last; ++first, ++out)\n"
       "                *out = invoke(fun, *first);\n"
       "            return {first, out};\n"
       "        }\n"
       "        template(bool Const)(requires Const)\n"
       "        auto begin_cursor() const\n"
       "        {\n"
       "            return make(this);\n"
       "        }\n"
       "    RANGES_FUNC_END(transform)\n"
       "}\n",
       {"module ranges 1-20", "function transform 7-13", "function begin_cursor 15-18", "transform->invoke @11",
        "begin_cursor->make @17"}},
      {"a c function named template", "c",
       "int template(int x) { return x; }\n"
       "int f(void) { return template(1); }\n",
       {"function template 1-1", "function f 2-2", "f->template @2"}},
      {"macros that open blocks in a body", "cpp",
       "void build(Alloc& values, int n) {\n"
       "  for (int i = 0; i < n; ++i) {\n"
       "    ABSL_INTERNAL_TRY { values.construct(i); }\n"
       "    ABSL_INTERNAL_CATCH_ANY {\n"
       "      values.destroy();\n"
       "      ABSL_INTERNAL_RETHROW;\n"
       "    }\n"
       "  }\n"
       "  values.finish();\n"
       "}\n"
       "void after() { more(); }\n",
       {"function build 1-10", "function after 11-11", "build->values.construct @3", "build->values.destroy @5",
        "build->values.finish @9", "after->more @11"}},
      // Casts written as macros (`#define ITEM_CAST (item_t *)`) in call
      // arguments and returns: the calls after them are kept.
      {"cast macros before a value", "c",
       "#define ITEM_CAST (item_t *)\n"
       "static int\n"
       "check(ctx_t *ctxt, type_t *type)\n"
       "{\n"
       "    if (type->base == NULL) {\n"
       "        report(ctxt, 3,\n"
       "            ITEM_CAST type, NULL,\n"
       "            \"the type '%s' is bad\", name_of(&str, type));\n"
       "        FREE_AND_NULL(str)\n"
       "        return (1);\n"
       "    }\n"
       "    emit(ITEM_CAST type->base, BAD_CAST \"x\");\n"
       "    return ITEM_CAST type == NULL;\n"
       "}\n"
       "static int after(int x) { return check(NULL, NULL); }\n",
       {"function check 2-14", "function after 15-15", "check->report @6", "check->name_of @8", "check->emit @12",
        "after->check @15"}},
      // A conditional that closes a block and opens the next (`#ifdef X`
      // around `} else if (c) {`), in a text whose first lines read as
      // code (it starts inside a comment): read as with the condition.
      {"a conditional around an else-if's braces", "c",
       " * @version:  the version, 1 or 2\n"
       " *\n"
       " * Initialize the default XML SAX handler according to the version\n"
       " * Returns 0 in case of success and -1 in case of error.\n"
       " */\n"
       "int\n"
       "version(handler_t *hdlr, int version)\n"
       "{\n"
       "    if (version == 2) {\n"
       "#ifdef WITH_SAX1\n"
       "    } else if (version == 1) {\n"
       "#endif /* WITH_SAX1 */\n"
       "    } else\n"
       "    return(0);\n"
       "}\n"
       "void\n"
       "init(handler_t *hdlr, int warning)\n"
       "{",
       {"function version 3-15", "function init 16-18"}},
      // Both branches of a conditional leave one brace open (`} else {`
      // beside `{`): read with the condition, the function keeps its calls
      // and the next one stays apart.
      {"a conditional whose branches each open a block", "c",
       "int decode(int a, int b)\n"
       "{\n"
       "   int lm;\n"
       "#ifdef CUSTOM_MODES\n"
       "   if (a)\n"
       "   {\n"
       "      lm = from_custom(a);\n"
       "   } else {\n"
       "#else\n"
       "   {\n"
       "#endif\n"
       "      lm = standard(b);\n"
       "   }\n"
       "   return lm;\n"
       "}\n"
       "int after(void) { return decode(1, 2); }\n",
       {"function decode 1-15", "function after 16-16", "decode->from_custom @7", "decode->standard @12",
        "after->decode @16"}},
      {"a macro block on its own line", "c",
       "int f(void) {\n"
       "  CRITICAL_SECTION\n"
       "  {\n"
       "    step();\n"
       "  }\n"
       "  return done();\n"
       "}\n",
       {"function f 1-7", "f->step @4", "f->done @6"}},
      {"operator arguments outside functions", "cpp",
       "namespace absl {\n"
       "EXPECT_OP(Eq, ==);\n"
       "EXPECT_OP(Ne, !=);\n"
       "EXPECT_OP(Lt, <);\n"
       "EXPECT_OP(Ge, >=);\n"
       "struct ExpectSameHash {\n"
       "  void operator()(int a) const { errors->add(a); }\n"
       "};\n"
       "void later() { run(); }\n"
       "}\n",
       {"module absl 1-10", "class ExpectSameHash 6-8", "function operator() 7-7", "function later 9-9",
        "absl->EXPECT_OP @2", "absl->EXPECT_OP @3", "absl->EXPECT_OP @4", "absl->EXPECT_OP @5",
        "operator()->errors->add @7", "later->run @9"}},
      {"a block comment inside a macro definition", "cpp",
       "#define IMPL(cv, noex)                  \\\n"
       "  class Impl {                          \\\n"
       "    /*The call operator, \"f*/          \\\n"
       "    int operator()() cv noexcept(noex) { \\\n"
       "      return run();                     \\\n"
       "    }                                   \\\n"
       "  }\n"
       "void after() { more(); } /* done */\n"
       "#define LIMIT 64   /*\n"
       "                     * a comment past the line\n"
       "                     */\n"
       "static int last(void) { return most(); }\n",
       {"function after 8-8", "function last 12-12", "after->more @8", "last->most @12"}},
      // `/*` in a string of a definition opens no comment that would run on
      // to a later `*/`.
      {"a comment opener inside a string of a macro definition", "cpp",
       "#define IS_CSS_COMMENT(c) (c.comment == \"/*\" || c.comment == \"//\")\n"
       "static int closer(int c) { return pretty(c); }\n"
       "static int opener(int c) { return find(\"*/\", c); }\n",
       {"function closer 2-2", "function opener 3-3", "closer->pretty @2", "opener->find @3"}},
      {"a type with a star as a macro argument", "c",
       "void\n"
       "pop(struct p *packet)\n"
       "{\n"
       "    char *l3 = head(packet);\n"
       "    int e;\n"
       "\n"
       "    if (l3) {\n"
       "        e = *(ALIGNED_CAST(ovs_be16 *, (l3 - 2)));\n"
       "    } else {\n"
       "        e = *(ALIGNED_CAST(ovs_be16 **, (l3 - 4)));\n"
       "    }\n"
       "    resize(packet, e * 2, FLAG(x *));\n"
       "}\n"
       "static void\n"
       "after(void)\n"
       "{\n"
       "    more();\n"
       "}\n",
       {"function pop 1-13", "function after 14-18", "pop->head @4", "pop->ALIGNED_CAST @8", "pop->ALIGNED_CAST @10",
        "pop->resize @12", "pop->FLAG @12", "after->more @17"}},
      {"macro definitions among a table's items", "c",
       "static const char *const names[] = {\n"
       "#define TCP_ATTR(ATTR) \\\n"
       "    [ATTR_TCP_##ATTR] = \"TCP_\"#ATTR,\n"
       "    TCP_ATTRS\n"
       "#undef TCP_ATTR\n"
       "};\n"
       "\n"
       "static bool\n"
       "set_attr(int *tp)\n"
       "{\n"
       "    return g(tp);\n"
       "}\n",
       {"function set_attr 8-12", "set_attr->g @11"}},
      {"a macro statement before a statement keyword", "cpp",
       "template<> inline P pload<P>(const float* from)\n"
       "{ EIGEN_DEBUG_ALIGNED_LOAD return vld1_f32(from); }\n"
       "int g(int a) {\n"
       "  TRACE_ME if (a) go();\n"
       "  return a;\n"
       "}\n",
       {"function pload<P> 1-2", "function g 3-6", "pload<P>->vld1_f32 @2", "g->go @4"}},
      {"an operator argument in a body keeps the calls of the others", "cpp",
       "void f() {\n"
       "  CHECK_OP(left(), ==, right());\n"
       "  APPLY(<<, stream());\n"
       "}\n",
       {"function f 1-4", "f->CHECK_OP @2", "f->left @2", "f->right @2", "f->APPLY @3", "f->stream @3"}},
      // Without its `;`, a lone macro statement keeps the calls its
      // arguments write, and the statements after it stay the body's.
      {"a lone macro statement without its semicolon keeps its arguments' calls", "cpp",
       "int extend(Sel* p) {\n"
       "  DEBUG_EXEC(ALL, print(p, \"MERGED: \"))\n"
       "  Set s = p->sources();\n"
       "  DEBUG_EXEC(EXTEND, Set old = p->sources(); dump(old, \"OLD\"))\n"
       "  merge(s);\n"
       "  TRACE_LEVEL(ALL)\n"
       "  return done(s);\n"
       "}\n"
       "int after() { return more(); }\n",
       {"function extend 1-8", "function after 9-9", "extend->print @2", "extend->p->sources @3", "extend->p->sources @4",
        "extend->dump @4", "extend->merge @5", "extend->done @7", "after->more @9"}},
  });
}

TEST(CMacros, ConditionalsInsideExpressionsKeepTheirFunction) {
  expect_cases({
      {"in a class's base clause", "cpp",
       "template<typename Derived> class DenseBase\n"
       "#ifndef PARSED_BY_DOXYGEN\n"
       "  : public CoeffsBase<Derived, level<Derived>::value>\n"
       "#else\n"
       "  : public CoeffsBase<Derived, Direct>\n"
       "#endif\n"
       "{\n"
       "  public:\n"
       "    void swap(DenseBase& other) { call_assignment(other); }\n"
       "};\n"
       "void after() { more(); }\n",
       {"class DenseBase 1-10", "function swap 9-9", "function after 11-11", "swap->call_assignment @9",
        "after->more @11"}},
      {"a brace opened under a condition and closed under the same one", "c",
       "static void smix(int p) {\n"
       "  int i;\n"
       "#ifdef _OPENMP\n"
       "#pragma omp parallel\n"
       "  {\n"
       "#pragma omp for\n"
       "#endif\n"
       "  for (i = 0; i < p; i++)\n"
       "    smix1(i);\n"
       "#ifdef _OPENMP\n"
       "  }\n"
       "#endif\n"
       "}\n"
       "int kdf(int p) {\n"
       "  if (p > 4) {\n"
       "    return fail();\n"
       "  }\n"
       "#ifdef _OPENMP\n"
       "  else if (p > 8) {\n"
       "    return fail();\n"
       "  }\n"
       "#endif\n"
       "  smix(p);\n"
       "  return done();\n"
       "}\n"
       "void free_it(void) { release(); }\n",
       {"function smix 1-13", "function kdf 14-25", "function free_it 26-26", "smix->smix1 @9", "kdf->fail @16",
        "kdf->fail @20", "kdf->smix @23", "kdf->done @24", "free_it->release @26"}},
      {"inside parentheses", "c",
       "static int check(struct s *s) {\n"
       "  if (s == 0 || (s->status != INIT &&\n"
       "#ifdef GZIP\n"
       "                 s->status != gz_state() &&\n"
       "#endif\n"
       "                 s->status != BUSY))\n"
       "    return fail();\n"
       "  return 0;\n"
       "}\n"
       "int reset(struct s *s) { return check(s); }\n",
       {"function check 1-9", "function reset 10-10", "check->gz_state @4", "check->fail @7", "reset->check @10"}},
      {"inside a comparison in a switch", "c",
       "int inflate(struct state *state, unsigned long hold) {\n"
       "  for (;;)\n"
       "    switch (state->mode) {\n"
       "      case CHECK:\n"
       "        if ((state->wrap & 4) && (\n"
       "#ifdef GUNZIP\n"
       "             state->flags ? hold :\n"
       "#endif\n"
       "             ZSWAP32(hold)) != state->check) {\n"
       "          state->mode = BAD;\n"
       "          break;\n"
       "        }\n"
       "        INITBITS();\n"
       "      case DONE:\n"
       "        return finish(state);\n"
       "    }\n"
       "}\n"
       "int inflateEnd(struct state *state) { return release(state); }\n",
       {"function inflate 1-17", "function inflateEnd 18-18", "inflate->ZSWAP32 @9", "inflate->INITBITS @13",
        "inflate->finish @15", "inflateEnd->release @18"}},
      {"after an operator, the first branch kept", "c",
       "void reset(struct s *s) {\n"
       "  s->adler =\n"
       "#ifdef GZIP\n"
       "      s->wrap == 2 ? crc32(0) :\n"
       "#elif defined(OTHER)\n"
       "      other(1) +\n"
       "#else\n"
       "      plain(2) *\n"
       "#endif\n"
       "      adler32(0);\n"
       "  s->last = -2;\n"
       "}\n"
       "int end(void) { return done(); }\n",
       {"function reset 1-12", "function end 13-13", "reset->crc32 @4", "reset->adler32 @10", "end->done @13"}},
      {"in a call's arguments", "cpp",
       "int open_it(const char* path) {\n"
       "  return fd > -1 ? fd : (\n"
       "#ifdef WIDECHAR\n"
       "      fd == -2 ? wide_open(path) :\n"
       "#endif\n"
       "      open(path, 0666));\n"
       "}\n"
       "int later() { return more(); }\n",
       {"function open_it 1-7", "function later 8-8", "open_it->wide_open @4", "open_it->open @6",
        "later->more @8"}},
      {"in a constructor's initializer list", "cpp",
       "template <class T>\n"
       "class buffer {\n"
       "public:\n"
       "  buffer(const buffer<T>& cb)\n"
       "  :\n"
       "#if DEBUG_ON\n"
       "  registry(),\n"
       "#endif\n"
       "  base(init_t(), cb.get_allocator()),\n"
       "  m_size(cb.size()) {\n"
       "    initialize_buffer(cb.capacity());\n"
       "  }\n"
       "  int size() const { return m_size; }\n"
       "};\n",
       {"class buffer 2-14", "function buffer 4-12", "function size 13-13", "buffer->init_t @9",
        "buffer->cb.get_allocator @9", "buffer->cb.size @10", "buffer->initialize_buffer @11",
        "buffer->cb.capacity @11"}},
      {"a label or access specifier before a conditional keeps it", "cpp",
       "class A {\n"
       "public:\n"
       "#ifdef X\n"
       "  int a();\n"
       "#endif\n"
       "  int b() { return c(); }\n"
       "};\n"
       "int f(int k) {\n"
       "  switch (k) {\n"
       "    case 1:\n"
       "#ifdef X\n"
       "      one();\n"
       "#else\n"
       "      two();\n"
       "#endif\n"
       "  }\n"
       "  return 0;\n"
       "}\n",
       {"class A 1-7", "function b 6-6", "function f 8-18", "b->c @6", "f->one @12", "f->two @14"}},
      {"conditionals between statements stay as they are", "c",
       "void f(void) {\n"
       "#ifdef X\n"
       "  a();\n"
       "#else\n"
       "  b();\n"
       "#endif\n"
       "  c(1,\n"
       "    2);\n"
       "}\n"
       "void g(void) { d(); }\n",
       {"function f 1-9", "function g 10-10", "f->a @3", "f->b @5", "f->c @7", "g->d @10"}},
  });
}

// A namespace whose body the grammar's recovery cuts short or loses (a
// template head split between preprocessor branches that also hold a
// definition) ends where its text closes it; namespace aliases, `using
// namespace`, anonymous namespaces and a disabled branch's namespace open
// none. Split between plain branches, the head is read as the first branch
// writes it and the tree keeps the namespace.
TEST(CMacros, NamespacesTheRecoveryLosesEndWhereTheTextClosesThem) {
  expect_cases({
      {"a template head cut by a preprocessor branch", "cpp",
       "namespace beast {\n"
       "class text\n"
       "{\n"
       "#if BEAST_DOXYGEN\n"
       "    template<class T>\n"
       "#else\n"
       "    template<class T, class = typename std::enable_if<\n"
       "#endif\n"
       "};\n"
       "struct take_fn\n"
       "{\n"
       "    int operator()(int n) const { return bind_back(n); }\n"
       "};\n"
       "namespace fs = std::filesystem;\n"
       "using namespace std;\n"
       "namespace {\n"
       "}\n"
       "#if 0\n"
       "namespace off {\n"
       "#else\n"
       "namespace on {\n"
       "#endif\n"
       "void f() { g('}'); /* } */ }\n"
       "}\n"
       "} // beast\n",
       {"module beast 1-25", "class text 2-9", "class take_fn 10-13", "function operator() 12-12", "module on 21-24",
        "function f 23-23", "operator()->bind_back @12", "f->g @23"}},
      {"a template head cut by a preprocessor branch holding a definition", "cpp",
       "namespace beast {\n"
       "class text\n"
       "{\n"
       "#if BEAST_DOXYGEN\n"
       "    template<class T>\n"
       "#else\n"
       "#define BEAST_SFINAE 1\n"
       "    template<class T, class = typename std::enable_if<\n"
       "#endif\n"
       "};\n"
       "struct take_fn\n"
       "{\n"
       "    int operator()(int n) const { return bind_back(n); }\n"
       "};\n"
       "namespace fs = std::filesystem;\n"
       "using namespace std;\n"
       "namespace {\n"
       "}\n"
       "#if 0\n"
       "namespace off {\n"
       "#else\n"
       "namespace on {\n"
       "#endif\n"
       "void f() { g('}'); /* } */ }\n"
       "}\n"
       "} // beast\n",
       {"class take_fn 11-14", "function operator() 13-13", "module on 22-25", "module beast 1-26",
        "operator()->bind_back @13", "module->f @24", "module->g @24"}},
  });
}

TEST(CMacros, AFunctionDefiningMacroScopesItsLocals) {
  // The body of a system call is a function's: a local holding the callee
  // is known as one, in each of several such definitions of a file.
  std::string source;
  // Forty definitions with distinct names, call0 to call39, all using the same local name h. One
  // definition would not show whether the scope also holds for the later ones in a file.
  for (int i = 0; i < 40; ++i) {
    source += "SYSCALL_DEFINE1(call" + std::to_string(i) + ", int, fd)\n{\n\thandler_t h = pick(fd);\n\treturn h(fd);\n}\n";
  }
  // Called directly and not through records(), because the text records() produces has no place
  // for callee_is_local.
  graph::SymbolExtraction x = graph::parse_symbols_and_edges("fs/calls.c", source, "c", module_key("fs/calls.c"));
  int local_calls = 0;
  for (const auto& e : x.edges) {
    if (e.edge_type != "calls") continue;
    SCOPED_TRACE(e.target_ref + " @" + std::to_string(e.line));
    // Checks both directions: the call through h must be marked local, and the call to pick, which
    // no local declares, must not be.
    EXPECT_EQ(e.callee_is_local, e.target_ref == "h");
    local_calls += e.target_ref == "h";
  }
  // One call through h for each definition. Without this total the loop would also pass when no
  // call edges were found.
  EXPECT_EQ(local_calls, 40);
}

// The sources are broken on purpose. Which symbols recovery finds in them is left open, so no list
// is expected; only the names that do come out are checked.
TEST(CMacros, NamesAroundMissingNodesAreNoSymbols) {
  // Error recovery that fills in a missing token gives no made-up name;
  // every name that is recorded is one written in the text.
  for (const char* source : {
           "std::string\nStrCat(int a) MACRO_A MACRO_B { return a; }\n",
           "Status Parse(int a ::) { return x(); }\n",
           "class A { int f( { } };\n",
           "namespace a:: { void f() {} }\n",
       }) {
    SCOPED_TRACE(source);
    graph::SymbolExtraction x = graph::parse_symbols_and_edges("s.cc", source, "cpp", module_key("s.cc"));
    for (const auto& d : x.symbols) {
      // A blank or line break in a name would mean that pieces of text were joined into one. The
      // check suits these four sources because none defines a conversion operator, whose name,
      // such as "operator int", rightly has a blank.
      EXPECT_EQ(d.name.find_first_of(" \n\t"), std::string::npos) << d.name;
      // A name has to occur in the source letter for letter. That would not hold for names put
      // together from macro arguments, such as Suite.Name, so no source here uses a macro of that
      // kind.
      EXPECT_NE(std::string(source).find(d.name), std::string::npos) << d.name;
    }
  }
}

TEST(CMacros, HostileMacroInputIsBounded) {
  // A macro that stands for a whole class, a long run of macros and deep
  // nesting: the parse ends, keeps lines and invents no name.
  std::string deep = "void f() {\n";
  // Three thousand calls are opened and none is closed, so the nesting is still open when the
  // function's closing brace and the next function come.
  for (int i = 0; i < 3000; ++i) deep += "FOO(";
  deep += "\n}\nint g() { return h(); }\n";
  std::string run = "static ";
  // Five thousand macro words between "static" and the function's type, made from seven names,
  // __A0 to __A6, that repeat in turn.
  for (int i = 0; i < 5000; ++i) run += "__A" + std::to_string(i % 7) + " ";
  run += "int k(void) { return m(); }\n";
  std::string parens;
  // The same depth problem with matching parentheses: five thousand levels that do close, outside
  // any function, followed by an ordinary one.
  for (int i = 0; i < 5000; ++i) parens += "M(";
  for (int i = 0; i < 5000; ++i) parens += ")";
  parens += "\nint n(void) { return o(); }\n";
  for (const std::string& source : {
           std::string("DEFINE_WHOLE_CLASS(Widget)\n"
                       "void use() { Widget w; w.run(); }\n"),
           deep,
           run,
           parens,
       }) {
    // There is no timer. That the call returns, without running out of stack or going on without
    // end, is the first thing tested for these inputs.
    graph::SymbolExtraction x = graph::parse_symbols_and_edges("s.cc", source, "cpp", module_key("s.cc"));
    for (const auto& d : x.symbols) {
      EXPECT_NE(source.find(d.name), std::string::npos) << d.name;
      // A text with n line breaks has at most n + 1 lines, so an end beyond that would point
      // outside the source. The first source has two breaks, which allows an end line of 3 at
      // most.
      EXPECT_LE(d.end_line, static_cast<uint64_t>(std::count(source.begin(), source.end(), '\n') + 1));
    }
  }
  // Of the four inputs, only the first has a fixed result. The macro standing for a class leaves
  // no record, not even a call of the file, and use() on the next line is read normally: "Widget
  // w" is a declaration, and w.run() is its one call.
  EXPECT_THAT(records("cpp", "DEFINE_WHOLE_CLASS(Widget)\nvoid use() { Widget w; w.run(); }\n"),
              ElementsAreArray({"function use 2-2", "use->w.run @2"}));
}

TEST(CMacros, PythonImportListComments) {
  // The comments stand at the two places where they could disturb the list: right after the
  // opening parenthesis, and between two names. The comma after the last name is allowed by Python
  // and must not give an empty binding.
  graph::SymbolExtraction x = graph::parse_symbols_and_edges(
      "pkg/a.py", "from .utils import (  # noqa\n    first,  # why\n    second,\n)\n", "python",
      module_key("pkg/a.py"));
  // The whole statement is a single edge that carries its names as bindings, not one edge per
  // name. ASSERT is needed because edges[0] is read next.
  ASSERT_EQ(x.edges.size(), 1u);
  std::vector<std::string> names;
  // Both names are printed because an import with "as" would make them differ; without it the
  // local name equals the imported one, as in "first=first".
  for (const auto& b : x.edges[0].import_bindings) names.push_back(b.imported_name + "=" + b.local_name);
  EXPECT_THAT(names, ElementsAreArray({"first=first", "second=second"}));
}

}  // namespace
