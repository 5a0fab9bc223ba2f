// Compiled as C++17: wabt's headers need it (see core.hpp).
#include "zqv-tools/engine/core.hpp"

#include <algorithm>
#include <utility>

#include "wabt/binary-reader.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"
#include "wabt/interp/interp.h"

namespace zqv::tools::core {

namespace wi = wabt::interp;

// Hides the wabt interpreter behind the project's own plain types, so callers deal in modules,
// integer handles and typed bit patterns. compile_module parses the bytes once into a shared,
// constant description. Store::instantiate copies that description, limits the copy and runs it,
// so one compiled module can serve many stores. Within a store, host functions and found exports
// become indices into one list, and these handles are what instantiate, call and the memory and
// global readers take. A module's imports must therefore be in the store before it is
// instantiated.
struct Module::Desc {
  wi::ModuleDesc module;
  std::vector<ImportDecl> imports;
  std::vector<ExportDecl> exports;
  Definitions definitions;
};

namespace {

// Vector and reference types all collapse into `other`, so signatures that differ just in those
// look alike from here on.
ValType to_val_type(wabt::Type type) {
  switch (type) {
    case wabt::Type::I32: return ValType::i32;
    case wabt::Type::I64: return ValType::i64;
    case wabt::Type::F32: return ValType::f32;
    case wabt::Type::F64: return ValType::f64;
    default: return ValType::other;
  }
}

wabt::Type to_wabt_type(ValType type) {
  switch (type) {
    case ValType::i32: return wabt::Type::I32;
    case ValType::i64: return wabt::Type::I64;
    case ValType::f32: return wabt::Type::F32;
    case ValType::f64: return wabt::Type::F64;
    case ValType::other: break;
  }
  return wabt::Type::Void;
}

ExternKind to_kind(wabt::ExternalKind kind) {
  switch (kind) {
    case wabt::ExternalKind::Func: return ExternKind::func;
    case wabt::ExternalKind::Table: return ExternKind::table;
    case wabt::ExternalKind::Memory: return ExternKind::memory;
    case wabt::ExternalKind::Global: return ExternKind::global;
    case wabt::ExternalKind::Tag: return ExternKind::tag;
  }
  return ExternKind::tag;
}

// A table, memory, global or tag gives an empty signature, the same as a function without
// parameters and results; the kind stored beside it tells them apart.
FuncType to_func_type(const wi::ExternType& type) {
  FuncType out;
  if (auto* func = wabt::dyn_cast<wi::FuncType>(&type)) {
    for (wabt::Type param : func->params) out.params.push_back(to_val_type(param));
    for (wabt::Type result : func->results) out.results.push_back(to_val_type(result));
  }
  return out;
}

wi::FuncType to_wabt_func_type(const FuncType& type) {
  wi::ValueTypes params;
  wi::ValueTypes results;
  for (ValType param : type.params) params.push_back(to_wabt_type(param));
  for (ValType result : type.results) results.push_back(to_wabt_type(result));
  return wi::FuncType(std::move(params), std::move(results));
}

// Floats travel as raw bit patterns, never converted as numbers: an f32 of 1.0 is carried as
// 0x3F800000. For 32-bit types the upper half of `bits` is dropped.
wi::Value to_wabt_value(const Val& value) {
  switch (value.type) {
    case ValType::i64: return wi::Value::Make(static_cast<wi::u64>(value.bits));
    case ValType::f64: {
      wi::Value out;
      out.Set<wi::u64>(value.bits);
      return out;
    }
    default: return wi::Value::Make(static_cast<wi::u32>(value.bits));
  }
}

// 32-bit values are widened with zeros, not by sign: an i32 of -1 arrives as 0x00000000FFFFFFFF,
// so a reader must narrow it before treating it as signed.
Val to_val(ValType type, const wi::Value& value) {
  switch (type) {
    case ValType::i64:
    case ValType::f64: return {type, value.Get<wi::u64>()};
    default: return {type, value.Get<wi::u32>()};
  }
}

std::string describe_errors(const wabt::Errors& errors) {
  if (errors.empty()) return "it couldn't be read";
  return errors.front().message;
}

}  // namespace

Module::Module(std::shared_ptr<const Desc> desc) : desc_(std::move(desc)) {}
const std::vector<ImportDecl>& Module::imports() const { return desc_->imports; }
const std::vector<ExportDecl>& Module::exports() const { return desc_->exports; }
const Definitions& Module::definitions() const { return desc_->definitions; }

Outcome<Module> compile_module(std::string_view bytes) {
  auto desc = std::make_shared<Module::Desc>();
  wabt::Errors errors;
  wabt::Features features;
  // Without this feature the reader rejects a module that has more than one memory.
  features.enable_multi_memory();
  // In order after the features: no log stream, no debug names, stop at the first error, and treat
  // a malformed custom section as an error too.
  const wabt::ReadBinaryOptions options(features, nullptr, false, true, true);
  if (wabt::Failed(wi::ReadBinaryInterp("server.wasm", bytes.data(), bytes.size(), options, &errors, &desc->module)))
    return Fault{describe_errors(errors), false};
  for (const wi::ImportDesc& import : desc->module.imports) {
    desc->imports.push_back(
        {import.type.module, import.type.name, to_kind(import.type.type->kind), to_func_type(*import.type.type)});
  }
  for (const wi::ExportDesc& exported : desc->module.exports) {
    desc->exports.push_back({exported.type.name, to_kind(exported.type.type->kind), to_func_type(*exported.type.type)});
  }
  // Sums up what the module itself defines, so a caller can judge its size before instantiating
  // it. Memory counts by initial size, not maximum: two memories starting at 2 and 3 pages give 5
  // * 65536 = 327680 bytes.
  Definitions& defined = desc->definitions;
  constexpr std::uint64_t kPage = 65536;
  for (const wi::MemoryDesc& memory : desc->module.memories) {
    ++defined.memories;
    defined.memory_bytes += memory.type.limits.initial * kPage;
  }
  for (const wi::TableDesc& table : desc->module.tables) {
    ++defined.tables;
    // The largest starting size is kept, not the sum: tables of 10 and 400 elements give 400.
    defined.largest_table = std::max<std::uint64_t>(defined.largest_table, table.type.limits.initial);
  }
  return Module(std::move(desc));
}

struct Store::Impl {
  wi::Store store;
  // Everything handed out stays rooted for the store's life.
  std::vector<wi::Object::Ptr> externs;
  std::vector<wi::Instance::Ptr> instances;
  std::vector<std::pair<wi::Memory::Ptr, std::uint64_t>> capped;  // memory, its cap in pages

  // Entries are never removed, so an index stays valid as long as the store. Keeping one object
  // twice gives two indices, so unequal handles may still mean the same object.
  Extern keep(ExternKind kind, wi::Object::Ptr object) {
    externs.push_back(std::move(object));
    return Extern{kind, static_cast<std::uint32_t>(externs.size() - 1)};
  }

  template <class T>
  T* get(Extern handle) const {
    if (handle.index >= externs.size()) return nullptr;
    // The cast checks the object's real type and ignores the handle's `kind`; a mismatch gives
    // null.
    return wabt::dyn_cast<T>(externs[handle.index].get());
  }
};

Store::Store() : impl_(std::make_unique<Impl>()) {}
Store::~Store() = default;

Extern Store::add_host_function(const FuncType& type, HostFunction function) {
  // Copied because the callback outlives this call and the caller's `type`. The callback also
  // holds `this`, so the store must stay at its address while the function can be called.
  const FuncType signature = type;
  auto callback = [this, signature, function = std::move(function)](wi::Thread&, const wi::Values& params,
                                                                    wi::Values& results, wi::Trap::Ptr* out_trap) {
    std::vector<Val> args;
    args.reserve(params.size());
    for (std::size_t i = 0; i < params.size() && i < signature.params.size(); ++i)
      args.push_back(to_val(signature.params[i], params[i]));
    std::vector<Val> outs(signature.results.size());
    // The types are filled in beforehand and later decide how the bits are converted back, so the
    // host function should set the bits and leave the types alone.
    for (std::size_t i = 0; i < outs.size(); ++i) outs[i].type = signature.results[i];
    // A returned text becomes a trap that ends the running wasm call, and whatever was put in
    // `outs` is dropped.
    if (std::optional<std::string> trap = function(*this, args, outs)) {
      *out_trap = wi::Trap::New(impl_->store, *trap);
      return wabt::Result::Error;
    }
    for (std::size_t i = 0; i < outs.size() && i < results.size(); ++i) results[i] = to_wabt_value(outs[i]);
    return wabt::Result::Ok;
  };
  wi::HostFunc::Ptr func = wi::HostFunc::New(impl_->store, to_wabt_func_type(type), std::move(callback));
  return impl_->keep(ExternKind::func, wi::Object::Ptr(std::move(func)));
}

Outcome<InstanceId> Store::instantiate(const Module& module, const std::vector<Extern>& imports,
                                       std::optional<std::uint64_t> memory_cap,
                                       std::optional<std::uint64_t> table_cap) {
  // Imports are matched by position, in the order of module.imports(), not by name.
  if (imports.size() != module.imports().size()) return Fault{"wrong number of imports", false};
  wi::RefVec refs;
  for (const Extern& import : imports) {
    if (import.index >= impl_->externs.size()) return Fault{"unknown import", false};
    refs.push_back(impl_->externs[import.index]->self());
  }
  // A copy, because the limits below are rewritten for this instance while the compiled module
  // stays shared.
  wi::ModuleDesc desc = module.desc().module;
  constexpr std::uint64_t kPage = 65536;
  std::vector<std::uint64_t> caps;
  for (wi::MemoryDesc& memory : desc.memories) {
    wabt::Limits& limits = memory.type.limits;
    std::uint64_t cap = limits.has_max ? limits.max : (limits.is_64 ? ~std::uint64_t{0} : 65536);
    // The cap is rounded down to whole pages but never falls below the initial size: 64 MB gives
    // 1024 pages, so a memory starting at 16 may reach 1024, while one starting at 2000 gets 2000
    // and cannot grow.
    if (memory_cap) cap = std::max<std::uint64_t>(std::min(cap, *memory_cap / kPage), limits.initial);
    limits.max = cap;
    limits.has_max = true;
    caps.push_back(cap);
  }
  if (table_cap) {
    // A table may start at its cap but never grow past it.
    for (wi::TableDesc& table : desc.tables) {
      wabt::Limits& limits = table.type.limits;
      // With a cap of 1000, a table of 10 elements and a maximum of 5000 is held to 1000; one that
      // starts at 1500 stays at 1500.
      const std::uint64_t cap = std::max<std::uint64_t>(*table_cap, limits.initial);
      limits.max = limits.has_max ? std::min<std::uint64_t>(limits.max, cap) : cap;
      limits.has_max = true;
    }
  }
  wi::Module::Ptr compiled = wi::Module::New(impl_->store, std::move(desc));
  wi::Trap::Ptr trap;
  wi::Instance::Ptr instance = wi::Instance::Instantiate(impl_->store, compiled.ref(), refs, &trap);
  // Instantiation also runs the module's start function, so a trap there ends up here. Nothing has
  // been recorded yet, so a failed instance gets no id.
  if (!instance) return Fault{trap ? trap->message() : "it couldn't be instantiated", true};
  if (memory_cap) {
    // The module's own memories come after the ones it imports.
    const std::size_t first = instance->memories().size() - caps.size();
    // With one imported and two own memories, `first` is 3 - 2 = 1, and entries 1 and 2 are paired
    // with their caps.
    for (std::size_t i = 0; i < caps.size(); ++i)
      impl_->capped.emplace_back(impl_->store.UnsafeGet<wi::Memory>(instance->memories()[first + i]), caps[i]);
  }
  impl_->instances.push_back(std::move(instance));
  return InstanceId{static_cast<std::uint32_t>(impl_->instances.size() - 1)};
}

std::optional<Extern> Store::find_export(InstanceId id, std::string_view name) const {
  if (id.index >= impl_->instances.size()) return std::nullopt;
  const wi::Instance::Ptr& instance = impl_->instances[id.index];
  wi::Module::Ptr module = impl_->store.UnsafeGet<wi::Module>(instance->module());
  const auto& exports = module->desc().exports;
  for (std::size_t i = 0; i < exports.size(); ++i) {
    if (exports[i].type.name != name) continue;
    // The instance lists its exports in the order of the module's description, so the index found
    // by name fits both.
    wi::Object::Ptr object = impl_->store.UnsafeGet<wi::Object>(instance->exports()[i]);
    return impl_->keep(to_kind(exports[i].type.type->kind), std::move(object));
  }
  return std::nullopt;
}

// Count and types are checked here because wabt's values carry no type of their own. Nothing is
// converted: an i32 given for an i64 parameter is refused.
Outcome<std::vector<Val>> Store::call(Extern function, const std::vector<Val>& args) {
  auto* func = impl_->get<wi::Func>(function);
  if (func == nullptr) return Fault{"not a function", false};
  const FuncType type = to_func_type(func->type());
  if (args.size() != type.params.size()) return Fault{"wrong number of arguments", false};
  wi::Values params;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].type != type.params[i]) return Fault{"wrong argument type", false};
    params.push_back(to_wabt_value(args[i]));
  }
  wi::Values results;
  wi::Trap::Ptr trap;
  if (wabt::Failed(func->Call(impl_->store, params, results, &trap)))
    return Fault{trap ? trap->message() : "the call failed", true};
  std::vector<Val> out;
  for (std::size_t i = 0; i < results.size() && i < type.results.size(); ++i)
    out.push_back(to_val(type.results[i], results[i]));
  return out;
}

// True once some capped memory has no room for one more page: with a cap of 1024 that is at 1024
// pages, not at 1023. Memories of instances made without `memory_cap` aren't looked at, and a
// module's own lower maximum counts as its cap.
bool Store::memory_at_cap() const {
  for (const auto& [memory, cap] : impl_->capped)
    if (memory->PageSize() + 1 > cap) return true;
  return false;
}

std::optional<FuncType> Store::func_type(Extern function) const {
  auto* func = impl_->get<wi::Func>(function);
  if (func == nullptr) return std::nullopt;
  return to_func_type(func->type());
}

// The view points into the interpreter's own buffer, which may move when the memory grows, so
// fetch it again after a call that could have run wasm code.
std::optional<MemoryView> Store::memory(Extern memory) const {
  auto* mem = impl_->get<wi::Memory>(memory);
  if (mem == nullptr) return std::nullopt;
  return MemoryView{mem->UnsafeData(), mem->ByteSize()};
}

// Gives a snapshot; later changes to the global don't show in it.
std::optional<Val> Store::global_value(Extern global) const {
  auto* glob = impl_->get<wi::Global>(global);
  if (glob == nullptr) return std::nullopt;
  const ValType type = to_val_type(glob->type().type);
  return to_val(type, glob->Get());
}

}  // namespace zqv::tools::core
