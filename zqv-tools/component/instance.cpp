/*
 * Turns a parsed component into something that can be called. Compiling and import checking come
 * first and run no guest code. Instantiation then works through the definitions in order and
 * pushes what they make onto the index spaces of a Scope, so that later definitions can refer to
 * it by number. What the outermost scope exports is kept and is where calls look up their
 * functions. A call lowers its arguments to core values, runs the core function in the store and
 * lifts the result, with GuestSide giving both conversions the guest's memory, realloc and
 * handles. Problems found while instantiating are thrown as refusals and become an error result in
 * instantiate().
 */
#include "zqv-tools/component/instance.hpp"

#include <fmt/format.h>

#include "zqv-tools/component/detail/refusal.hpp"

namespace zqv::tools::component {
namespace {

using K = ValueType::Kind;

using detail::refuse;

// Looks up an index that came from the component, so it has to be checked: index 3 in a space of
// three entries is refused. The reference points into the vector and is good until that space next
// grows.
template <class T>
const T& at(const std::vector<T>& space, std::uint32_t index, const char* what) {
  if (index >= space.size()) refuse(fmt::format("{} {} doesn't exist", what, index));
  return space[index];
}

// A function's types with the indices already resolved; a null `result` means the function returns
// nothing.
struct Sig {
  std::vector<TypeRef> params;
  TypeRef result;
};

// Declared ahead because TypeEntry and InstanceTypeR refer to each other; a shared_ptr may point
// to a type that isn't complete yet.
struct InstanceTypeR;

// An entry of a type index space.
struct TypeEntry {
  enum class Kind : std::uint8_t { value, func, instance, resource, other };
  Kind kind = Kind::other;
  // Which of the fields below counts depends on `kind`; the others keep their defaults. Copying an
  // entry, as aliases and exports do, keeps its resource id and so its identity.
  TypeRef value;
  Sig sig;
  std::shared_ptr<const InstanceTypeR> instance;
  // Points into the parsed component, which Run keeps alive through compiled_.
  const InstanceType* source = nullptr;  // instance: its declaration, to bind an import's resources
  std::uint32_t resource = 0;
};

struct MemberType {
  ExternDesc::Kind kind;
  TypeEntry type;
};

struct InstanceTypeR {
  std::vector<std::pair<std::string, MemberType>> exports;
};

// Either a host function, with `host` set, or a lifted core function, with `core_func` set. The
// options below belong to one lifting or lowering, not to the function's type.
struct Func {
  Sig sig;
  // Null marks a lifted function. call() runs those alone, and lower() accepts just the ones where
  // it is set.
  const HostFunction* host = nullptr;  // a host function
  std::string host_name;
  core::Extern core_func;  // a lifted function
  Encoding encoding = Encoding::utf8;
  std::optional<core::Extern> memory;
  std::optional<core::Extern> realloc;
  std::optional<core::Extern> post_return;
};
using FuncPtr = std::shared_ptr<const Func>;

struct InstanceVal;

// One item of any sort, as it is exported, aliased or passed as an argument. `sort` says which
// field is filled in. Functions and instances are shared, not copied, when an item is.
struct ItemVal {
  Sort sort = Sort::func;
  FuncPtr func;
  TypeEntry type;
  std::shared_ptr<const InstanceVal> instance;
  NestedComponent component;
};

struct InstanceVal {
  std::map<std::string, ItemVal, std::less<>> items;
};

struct CoreInst {
  std::map<std::string, core::Extern, std::less<>> exports;
};

// Scopes are chained by plain pointers, so a parent has to outlive its children. That holds
// because inner scopes are locals of functions called while the outer scope is in use.
struct TypeScope {
  const TypeScope* parent = nullptr;
  std::vector<TypeEntry> types;

  // Zero gives this scope itself, 1 its parent, 2 the parent's parent. An instance type has a
  // scope of its own, so from inside one a count of 1 means the component around it.
  const TypeScope& outer(std::uint32_t count) const {
    const TypeScope* scope = this;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!scope->parent) refuse("an alias reaches outside the component");
      scope = scope->parent;
    }
    return *scope;
  }
};

// `rep` is the number by which the resource's implementer knows it; the guest sees the index of
// this entry in the handle table.
struct HandleEntry {
  std::uint32_t resource = 0;
  std::uint32_t rep = 0;
  bool own = true;
};

// Resources: host ones by name, then the component's own.
struct Resources {
  // Entries are never removed or reordered, so an id stays valid for the whole run.
  std::vector<std::optional<ResourceName>> names;  // index = resource id; none: the component's own
  // Gives the same id whenever the same name is asked for, so two imports that mention one host
  // resource agree on its type, and the host's own lookups do too.
  std::uint32_t host_id(const ResourceName& name) {
    for (std::uint32_t i = 0; i < names.size(); ++i)
      if (names[i] && *names[i] == name) return i;
    names.emplace_back(name);
    return static_cast<std::uint32_t>(names.size() - 1);
  }
  // Gives a fresh id on every call, which keeps resource types apart even when their definitions
  // look alike.
  std::uint32_t own_id() {
    names.emplace_back(std::nullopt);
    return static_cast<std::uint32_t>(names.size() - 1);
  }
};

K prim_kind(Prim prim) {
  switch (prim) {
    case Prim::bool_: return K::bool_;
    case Prim::s8: return K::s8;
    case Prim::u8: return K::u8;
    case Prim::s16: return K::s16;
    case Prim::u16: return K::u16;
    case Prim::s32: return K::s32;
    case Prim::u32: return K::u32;
    case Prim::s64: return K::s64;
    case Prim::u64: return K::u64;
    case Prim::f32: return K::f32;
    case Prim::f64: return K::f64;
    case Prim::char_: return K::char_;
    case Prim::string: return K::string;
  }
  return K::bool_;
}

class Run;

// The guest side of one crossing: a lifted or lowered function's options.
class GuestSide final : public Guest {
 public:
  // Holds plain references, so it must not outlive the run or the function. It is made on the
  // stack for one crossing.
  GuestSide(Run& run, const Func& func) : run_(run), func_(func) {}
  std::optional<core::MemoryView> memory() override;
  Result<std::uint32_t> realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                std::uint32_t new_size) override;
  Result<std::uint32_t> take_own(std::uint32_t resource, std::uint32_t handle) override;
  Result<std::uint32_t> take_borrow(std::uint32_t resource, std::uint32_t handle) override;
  Result<std::uint32_t> give_own(std::uint32_t resource, std::uint32_t rep) override;
  Result<std::uint32_t> give_borrow(std::uint32_t resource, std::uint32_t rep) override;

 private:
  Run& run_;
  const Func& func_;
};

// The state of one component while it is being instantiated. Each vector is an index space in
// which position is index, so items must be pushed in the order of the definitions; a push left
// out would shift every later reference.
struct Scope {
  TypeScope types;
  std::vector<FuncPtr> funcs;
  std::vector<std::shared_ptr<const InstanceVal>> instances;
  std::vector<NestedComponent> components;
  std::vector<core::Extern> core_funcs, core_tables, core_memories, core_globals;
  std::vector<CoreInst> core_instances;
  // How many core modules have been defined so far, which is also the index the next one gets.
  std::uint32_t next_module = 0;
  std::map<std::string, ItemVal, std::less<>> exports;
  // Null for the outermost component, whose imports come from the host. Otherwise it points to a
  // map owned by the enclosing run_component call.
  const std::map<std::string, ItemVal, std::less<>>* args = nullptr;  // a nested component's arguments
};

class Run final : public Instance, public HostCall {
 public:
  // Keeps references to the host and the budget, so both must outlive the run. Host functions put
  // into the store capture `this`, so a Run must also stay at one address; instantiate() holds it
  // by unique_ptr.
  Run(std::shared_ptr<const Compiled> compiled, Host& host, Budget& budget)
      : compiled_(std::move(compiled)), host_(host), budget_(budget) {}

  // The exports are all that is kept of the scope. The functions in them stay alive through their
  // shared pointers after the index spaces are gone.
  void instantiate_top() {
    Scope scope;
    run_component(compiled_->component, scope, true);
    exports_ = std::move(scope.exports);
  }

  // A name not seen before gets a new id here, although the method is const; that is why
  // resources_ is mutable.
  std::uint32_t resource_id(const ResourceName& name) const override { return resources_.host_id(name); }

  // Also answers for a host function that the component exports again, which call() turns down.
  std::optional<ExportedFunction> function_type(std::string_view instance, std::string_view name) const override {
    const Func* func = find_function(instance, name);
    if (!func) return std::nullopt;
    return ExportedFunction{func->sig.params, func->sig.result};
  }

  Result<std::optional<Value>> call(std::string_view instance, std::string_view name,
                                    const std::vector<Value>& args) override {
    const Func* func = find_function(instance, name);
    // A host function has no core function to run, so to the caller it looks the same as a missing
    // one.
    if (!func || func->host) return fail(fmt::format("`{}` has no function `{}`", instance, name));
    GuestSide guest(*this, *func);
    // Lowering may itself run guest code, since room for arguments in guest memory comes from the
    // guest's realloc.
    ZQV_TRY(std::vector<core::Val> flat, lower_values(guest, func->encoding, func->sig.params, args, kMaxFlatParams));
    core::Outcome<std::vector<core::Val>> results = store_.call(func->core_func, flat);
    if (auto* fault = std::get_if<core::Fault>(&results)) {
      // A run that fails with a memory grown to its cap was refused memory.
      if (store_.memory_at_cap()) budget_.exceeded = true;
      return fail(fault->message);
    }
    std::optional<Value> out;
    if (func->sig.result) {
      // Lifting has to be done before post_return is called, because that is where the guest may
      // release the memory its result lies in.
      ZQV_TRY(std::vector<Value> values, lift_values(guest, func->encoding, {func->sig.result},
                                                     std::get<std::vector<core::Val>>(results), kMaxFlatResults));
      out = std::move(values.at(0));
    }
    // Takes the same flat results the function returned, so that the guest can tell what to
    // release.
    if (func->post_return) {
      core::Outcome<std::vector<core::Val>> done =
          store_.call(*func->post_return, std::get<std::vector<core::Val>>(results));
      if (auto* fault = std::get_if<core::Fault>(&done)) return fail(fault->message);
    }
    return out;
  }

  // ---- for GuestSide ----
  core::Store& store() { return store_; }

  // Turns a guest's handle into its rep. Taking ownership empties the slot, so using the same
  // handle again fails; a borrow leaves it in place. An owned handle may be lent, but a borrowed
  // one can't be given away.
  Result<std::uint32_t> take(std::uint32_t resource, std::uint32_t handle, bool own) {
    if (handle == 0 || handle >= handles_.size() || !handles_[handle]) return fail("unknown handle");
    // A copy, because the slot may be cleared before `rep` is returned.
    const HandleEntry entry = *handles_[handle];
    if (entry.resource != resource) return fail("a handle of another resource type");
    if (own) {
      if (!entry.own) return fail("a borrowed handle given away as owned");
      handles_[handle].reset();
    }
    return entry.rep;
  }
  // Returns the lowest free slot, counting from 1. On an empty table it adds an empty slot 0, puts
  // the entry in slot 1 and returns 1. If handles 1 and 2 are in use and 1 is taken as owned, the
  // next call returns 1 again.
  std::uint32_t give(std::uint32_t resource, std::uint32_t rep, bool own) {
    for (std::uint32_t i = 1; i < handles_.size(); ++i) {
      if (!handles_[i]) {
        handles_[i] = HandleEntry{resource, rep, own};
        return i;
      }
    }
    // Slot 0 is never filled, so a guest's zero is never a valid handle.
    if (handles_.empty()) handles_.emplace_back();
    handles_.emplace_back(HandleEntry{resource, rep, own});
    return static_cast<std::uint32_t>(handles_.size() - 1);
  }

 private:
  // Looks exactly two levels deep: an exported instance, then a function in it. A function that
  // the component exports directly isn't found. The pointer stays valid because exports_ holds the
  // function.
  const Func* find_function(std::string_view instance, std::string_view name) const {
    auto it = exports_.find(instance);
    if (it == exports_.end() || it->second.sort != Sort::instance || !it->second.instance) return nullptr;
    auto member = it->second.instance->items.find(name);
    if (member == it->second.instance->items.end() || member->second.sort != Sort::func) return nullptr;
    return member->second.func.get();
  }

  // ---- types ----

  TypeRef value_type(const TypeScope& scope, const ValType& type) {
    // Primitive types are written in place and take no index; everything else refers to an earlier
    // entry of the scope, which must be a value type and not, say, a function type.
    if (type.is_prim) return make_type(prim_kind(type.prim));
    const TypeEntry& entry = at(scope.types, type.index, "type");
    if (entry.kind != TypeEntry::Kind::value) refuse(fmt::format("type {} isn't a value type", type.index));
    return entry.value;
  }

  // Turns a type definition into an entry with its indices replaced by the types they stand for.
  // The caller pushes the entry after this returns, so a definition can refer to earlier types but
  // not to itself.
  TypeEntry resolve(const TypeScope& scope, const Type& type) {
    TypeEntry out;
    if (auto* d = std::get_if<DefinedType>(&type.def)) {
      auto t = std::make_shared<ValueType>();
      using DK = DefinedType::Kind;
      switch (d->kind) {
        case DK::prim: t->kind = prim_kind(d->prim); break;
        case DK::record:
          t->kind = K::record;
          for (const NamedType& f : d->fields)
            t->names.push_back(f.name), t->types.push_back(value_type(scope, f.type));
          break;
        // A case without a payload gets a null type, so that names[i] and types[i] stay a pair.
        case DK::variant:
          t->kind = K::variant;
          for (const CaseType& c : d->cases)
            t->names.push_back(c.name), t->types.push_back(c.type ? value_type(scope, *c.type) : nullptr);
          break;
        case DK::list: t->kind = K::list, t->types = {value_type(scope, *d->element)}; break;
        case DK::tuple:
          t->kind = K::tuple;
          for (const ValType& v : d->items) t->types.push_back(value_type(scope, v));
          break;
        case DK::flags: t->kind = K::flags, t->names = d->names; break;
        case DK::enum_: t->kind = K::enum_, t->names = d->names; break;
        case DK::option: t->kind = K::option, t->types = {value_type(scope, *d->element)}; break;
        // There are two slots whatever is declared, the ok type and then the error type, with null
        // for one left out. A result with just an error type E becomes {null, E}.
        case DK::result:
          t->kind = K::result;
          t->types = {d->element ? value_type(scope, *d->element) : nullptr,
                      d->error ? value_type(scope, *d->error) : nullptr};
          break;
        case DK::own:
        case DK::borrow: {
          const TypeEntry& r = at(scope.types, d->resource, "type");
          if (r.kind != TypeEntry::Kind::resource) refuse("a handle of something that isn't a resource");
          // The handle type stores the resource's id, not its index, because one resource can have
          // different indices in different scopes.
          t->kind = d->kind == DK::own ? K::own : K::borrow;
          t->resource = r.resource;
          break;
        }
      }
      // The parts were resolved earlier and carry their own depth, so this needs no walk down the
      // whole type. The first type to pass the limit is refused, and nothing deeper can be built
      // on it.
      t->depth = depth_around(t->types);
      if (t->depth > kMaxTypeDepth) refuse("its types are nested too deeply");
      out.kind = TypeEntry::Kind::value;
      out.value = std::move(t);
    } else if (auto* f = std::get_if<FuncType>(&type.def)) {
      out.kind = TypeEntry::Kind::func;
      for (const NamedType& p : f->params) out.sig.params.push_back(value_type(scope, p.type));
      if (f->result) out.sig.result = value_type(scope, *f->result);
    } else if (auto* i = std::get_if<InstanceType>(&type.def)) {
      out.kind = TypeEntry::Kind::instance;
      out.instance = instance_type(scope, *i);
      // Kept so that import_instance() can resolve the declaration a second time with the host's
      // resources.
      out.source = i;
    } else if (std::holds_alternative<ResourceType>(type.def)) {
      out.kind = TypeEntry::Kind::resource;
      // Runs once per instantiation of the defining component, so two instances of one nested
      // component have distinct resource types.
      out.resource = resources_.own_id();
    }
    return out;
  }

  // An instance type's exports; the resources it exports get the identities
  // `resource_for` gives (a host's when it is an import's type).
  std::shared_ptr<const InstanceTypeR> instance_type(const TypeScope& outer, const InstanceType& type,
                                                     const std::string* interface = nullptr) {
    auto out = std::make_shared<InstanceTypeR>();
    // Indices inside an instance type start again at 0. The outer scope is reached through
    // aliases, by way of the parent.
    TypeScope local{&outer, {}};
    for (const Decl& decl : type.decls) {
      switch (decl.kind) {
        case Decl::Kind::core_type: break;
        case Decl::Kind::type: local.types.push_back(resolve(local, *decl.type)); break;
        case Decl::Kind::alias:
          if (decl.alias.target != Alias::Target::outer || decl.alias.sort.sort != Sort::type)
            refuse("an instance type may only alias outer types");
          local.types.push_back(at(local.outer(decl.alias.outer_count).types, decl.alias.outer_index, "type"));
          break;
        case Decl::Kind::export_: {
          MemberType member{decl.desc.kind, {}};
          switch (decl.desc.kind) {
            case ExternDesc::Kind::type_sub_resource:
              member.type.kind = TypeEntry::Kind::resource;
              // With an interface name the resource is the host's and shares its id with every
              // other mention of it; without one it gets a new id.
              member.type.resource = interface ? resources_.host_id({*interface, decl.name}) : resources_.own_id();
              // An exported type also takes the next index of the local space, so later
              // declarations can use it. Function and instance exports aren't types and add
              // nothing here.
              local.types.push_back(member.type);
              break;
            // Copies the entry, so a resource exported under a second name remains the same
            // resource.
            case ExternDesc::Kind::type_eq:
              member.type = at(local.types, decl.desc.index, "type");
              local.types.push_back(member.type);
              break;
            case ExternDesc::Kind::func:
              member.type = at(local.types, decl.desc.index, "type");
              if (member.type.kind != TypeEntry::Kind::func) refuse("a function export without a function type");
              break;
            case ExternDesc::Kind::instance: member.type = at(local.types, decl.desc.index, "type"); break;
            default: refuse("an instance type exports something this app doesn't run");
          }
          out->exports.emplace_back(decl.name, std::move(member));
          break;
        }
        case Decl::Kind::import: refuse("an instance type can't import");
      }
    }
    return out;
  }

  // ---- instantiation ----

  void import_instance(Scope& scope, const Import& import) {
    const TypeEntry& type = at(scope.types.types, import.desc.index, "type");
    if (type.kind != TypeEntry::Kind::instance) refuse(fmt::format("import `{}` isn't an instance", import.name));
    const auto [interface, version] = split_version(import.name);
    if (!host_.serves(interface, version)) refuse(fmt::format("import `{}` isn't offered", import.name));
    const std::string iface(interface);
    // Resolved again so that its resources are the host's.
    std::shared_ptr<const InstanceTypeR> itype =
        type.source ? instance_type(scope.types, *type.source, &iface) : type.instance;
    auto value = std::make_shared<InstanceVal>();
    for (const auto& [name, member] : itype->exports) {
      ItemVal item;
      if (member.kind == ExternDesc::Kind::func) {
        const HostFunction* host = host_.function(interface, name);
        if (!host) refuse(fmt::format("import `{}` has no function `{}` here", import.name, name));
        auto func = std::make_shared<Func>();
        // The signature is the one the component declares; lower() works out the core signature
        // from it and the lambda there converts values by it.
        func->sig = member.type.sig;
        func->host = host;
        func->host_name = import.name + "#" + name;
        item.sort = Sort::func;
        item.func = std::move(func);
      } else {
        if (member.kind == ExternDesc::Kind::type_sub_resource && !host_.has_resource(interface, name))
          refuse(fmt::format("import `{}` has no resource `{}` here", import.name, name));
        item.sort = Sort::type;
        item.type = member.type;
      }
      // emplace doesn't overwrite, so if a name came twice the first would stay.
      value->items.emplace(name, std::move(item));
    }
    scope.instances.push_back(std::move(value));
  }

  // Puts the item at the end of its sort's index space, so its index is the number of such items
  // before it. item_of() goes the other way, from index to item.
  void push_item(Scope& scope, const ItemVal& item) {
    switch (item.sort) {
      case Sort::func: scope.funcs.push_back(item.func); break;
      case Sort::type: scope.types.types.push_back(item.type); break;
      case Sort::instance: scope.instances.push_back(item.instance); break;
      case Sort::component: scope.components.push_back(item.component); break;
      default: refuse("values aren't supported");
    }
  }

  ItemVal item_of(const Scope& scope, const SortIndex& sort) {
    ItemVal item;
    item.sort = sort.sort;
    switch (sort.sort) {
      case Sort::func: item.func = at(scope.funcs, sort.index, "function"); break;
      case Sort::type: item.type = at(scope.types.types, sort.index, "type"); break;
      case Sort::instance: item.instance = at(scope.instances, sort.index, "instance"); break;
      case Sort::component: item.component = at(scope.components, sort.index, "component"); break;
      default: refuse("core items and values can't be exported here");
    }
    return item;
  }

  // Reads the same four core index spaces that push_core() appends to.
  core::Extern core_item(const Scope& scope, CoreSort sort, std::uint32_t index) {
    switch (sort) {
      case CoreSort::func: return at(scope.core_funcs, index, "core function");
      case CoreSort::table: return at(scope.core_tables, index, "core table");
      case CoreSort::memory: return at(scope.core_memories, index, "core memory");
      case CoreSort::global: return at(scope.core_globals, index, "core global");
      default: refuse("this core sort can't be exported");
    }
  }

  void push_core(Scope& scope, CoreSort sort, core::Extern item) {
    switch (sort) {
      case CoreSort::func: scope.core_funcs.push_back(item); break;
      case CoreSort::table: scope.core_tables.push_back(item); break;
      case CoreSort::memory: scope.core_memories.push_back(item); break;
      case CoreSort::global: scope.core_globals.push_back(item); break;
      default: refuse("this core sort can't be aliased");
    }
  }

  // Has two forms. Without a module to instantiate, it just gathers existing core items under new
  // names, runs nothing and costs no budget. Otherwise it matches the imports, charges the budget,
  // instantiates and records the exports.
  void core_instance(Scope& scope, const CoreInstance& def) {
    CoreInst made;
    if (!def.instantiates) {
      for (const CoreInstance::Export& e : def.exports) made.exports[e.name] = core_item(scope, e.sort, e.index);
      scope.core_instances.push_back(std::move(made));
      return;
    }
    const core::Module& module = at(compiled_->modules, def.module, "core module");
    // The list of compiled modules is complete from the start, so the check above would accept a
    // module that is defined further down. With two modules passed so far, index 2 is refused
    // here.
    if (def.module >= scope.next_module) refuse("a core instance of a module not yet defined");
    std::vector<core::Extern> imports;
    // The store gets the imports as a plain list, so their order must be the order in which the
    // module declares them.
    for (const core::ImportDecl& import : module.imports()) {
      const CoreInst* from = nullptr;
      // The loop doesn't stop at a match, so if two arguments have the same name the last one
      // counts.
      for (const CoreInstance::Arg& arg : def.args)
        if (arg.name == import.module) from = &at(scope.core_instances, arg.instance, "core instance");
      if (!from) refuse(fmt::format("core import `{}` isn't given", import.module));
      auto it = from->exports.find(import.name);
      if (it == from->exports.end())
        refuse(fmt::format("core import `{}` `{}` isn't given", import.module, import.name));
      imports.push_back(it->second);
    }
    // Comes before the store allocates anything, and before the cap, which relies on the initial
    // memory being subtracted already.
    charge(module.definitions());
    // Each memory may grow by what the budget has left.
    const std::uint64_t cap = budget_.memory_left + module.definitions().memory_bytes;
    core::Outcome<core::InstanceId> instance = store_.instantiate(module, imports, cap, budget_.max_table_elements);
    if (auto* fault = std::get_if<core::Fault>(&instance)) refuse(fault->message);
    for (const core::ExportDecl& e : module.exports()) {
      std::optional<core::Extern> item = store_.find_export(std::get<core::InstanceId>(instance), e.name);
      if (item) made.exports[e.name] = *item;
    }
    scope.core_instances.push_back(std::move(made));
  }

  // Counts a core instance and what it defines against the run's budget.
  void charge(const core::Definitions& defined) {
    // Here and below the count is compared first and subtracted afterwards, so no counter can drop
    // below zero. A refusal ends the whole instantiation, so what was subtracted before it isn't
    // given back.
    if (budget_.instances_left == 0) refuse("too many instances");
    --budget_.instances_left;
    if (defined.memories > budget_.memories_left) refuse("too many memories");
    budget_.memories_left -= defined.memories;
    if (defined.tables > budget_.tables_left) refuse("too many tables");
    budget_.tables_left -= defined.tables;
    if (defined.largest_table > budget_.max_table_elements) refuse("a table is too large");
    if (defined.memory_bytes > budget_.memory_left) {
      // Tells the budget's owner that memory was the reason; the other limits are reported by
      // message alone.
      budget_.exceeded = true;
      refuse("the memory budget is spent");
    }
    budget_.memory_left -= defined.memory_bytes;
  }

  void lift(Scope& scope, const Canon& canon) {
    const TypeEntry& type = at(scope.types.types, canon.type, "type");
    if (type.kind != TypeEntry::Kind::func) refuse("a lifted function without a function type");
    auto func = std::make_shared<Func>();
    func->sig = type.sig;
    func->core_func = at(scope.core_funcs, canon.func, "core function");
    set_options(scope, *func, canon.options);
    const core::FuncType expected = lifted_signature(func->sig.params, func->sig.result);
    // The component states the function's type and the core function separately. Comparing them
    // here means that call() can pass the flat values without checking their number and types
    // again.
    if (store_.func_type(func->core_func) != expected) refuse("a lifted function's core type doesn't match");
    scope.funcs.push_back(std::move(func));
  }

  // Checks that the indices exist, not that the functions have a fitting type. An option that
  // isn't given leaves the field empty, and GuestSide then reports no memory, or fails when
  // realloc is needed.
  void set_options(const Scope& scope, Func& func, const CanonOptions& options) {
    func.encoding = options.encoding == StringEncoding::utf8    ? Encoding::utf8
                    : options.encoding == StringEncoding::utf16 ? Encoding::utf16
                                                                : Encoding::latin1_utf16;
    if (options.memory) func.memory = at(scope.core_memories, *options.memory, "core memory");
    if (options.realloc) func.realloc = at(scope.core_funcs, *options.realloc, "core function");
    if (options.post_return) func.post_return = at(scope.core_funcs, *options.post_return, "core function");
  }

  void lower(Scope& scope, const Canon& canon) {
    FuncPtr target = at(scope.funcs, canon.func, "function");
    if (!target->host) refuse("lowering a component's own function isn't supported");
    // A copy, because the imported function is shared and may be lowered several times with
    // different memories or encodings.
    auto func = std::make_shared<Func>(*target);
    set_options(scope, *func, canon.options);
    const core::FuncType signature = lowered_signature(func->sig.params, func->sig.result);
    // The number of core values that carry the parameters. Past the limit they travel in memory
    // and a single pointer stands for all of them. If the limit is 16, three strings at two values
    // each stay flat as 6, while nine would need 18 and become 1.
    const std::size_t flat_params = [&] {
      std::size_t n = 0;
      for (const TypeRef& p : func->sig.params) n += flatten(*p).size();
      return n > kMaxFlatParams ? std::size_t{1} : n;
    }();
    // A result too large to return flat is written to memory, at an address the guest passes as
    // one more argument after the parameters.
    const bool result_in_memory = func->sig.result && flatten(*func->sig.result).size() > kMaxFlatResults;
    core::Extern made = store_.add_host_function(
        signature,
        [this, func, flat_params, result_in_memory](core::Store&, const std::vector<core::Val>& args,
                                                    std::vector<core::Val>& results) -> std::optional<std::string> {
          GuestSide guest(*this, *func);
          // Cuts off the extra result pointer, if there is one, so that lifting sees just the
          // parameters.
          const std::vector<core::Val> params(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(flat_params));
          Result<std::vector<Value>> lifted =
              lift_values(guest, func->encoding, func->sig.params, params, kMaxFlatParams);
          if (!lifted) return lifted.error().message();
          // The run is passed as the HostCall, which lets the host function ask for the ids of its
          // resources.
          Result<std::vector<Value>> answer = (*func->host)(*this, *lifted);
          if (!answer) return answer.error().message();
          if (!func->sig.result) return std::nullopt;
          if (answer->size() != 1) return std::string("a host function gave no result");
          std::optional<std::uint32_t> out_ptr;
          if (result_in_memory) out_ptr = args.back().i32();
          Result<std::vector<core::Val>> lowered =
              lower_values(guest, func->encoding, {func->sig.result}, *answer, kMaxFlatResults, out_ptr);
          if (!lowered) return lowered.error().message();
          // Stops at the shorter of the two lists, so a result that went to memory can't write
          // past the core results.
          for (std::size_t i = 0; i < lowered->size() && i < results.size(); ++i) results[i] = (*lowered)[i];
          return std::nullopt;
        });
    scope.core_funcs.push_back(made);
  }

  void resource_canon(Scope& scope, const Canon& canon) {
    const TypeEntry& type = at(scope.types.types, canon.type, "type");
    if (type.kind != TypeEntry::Kind::resource) refuse("a resource function of something that isn't a resource");
    // Taken by value because the lambdas run later, when the reference into the type space may no
    // longer be valid.
    const std::uint32_t resource = type.resource;
    using CV = core::ValType;
    core::Extern made;
    switch (canon.kind) {
      case Canon::Kind::resource_drop:
        made = store_.add_host_function(
            {{CV::i32}, {}},
            [this, resource](core::Store&, const std::vector<core::Val>& args,
                             std::vector<core::Val>&) -> std::optional<std::string> {
              const std::uint32_t handle = args.at(0).i32();
              // Checks the same things as take(), which can't be used here: asked for ownership it
              // refuses borrowed handles, and asked for a borrow it doesn't clear the slot.
              if (handle == 0 || handle >= handles_.size() || !handles_[handle] ||
                  handles_[handle]->resource != resource)
                return std::string("unknown handle");
              const HandleEntry entry = *handles_[handle];
              // The slot is cleared before the host is told, so the handle is already invalid
              // while the host's code runs. The host hears of it just for an owned handle to one
              // of its named resources; dropping a borrow only frees the slot.
              handles_[handle].reset();
              if (entry.own && resource < resources_.names.size() && resources_.names[resource])
                host_.drop(*resources_.names[resource], entry.rep);
              return std::nullopt;
            });
        break;
      case Canon::Kind::resource_new:
        made =
            store_.add_host_function({{CV::i32}, {CV::i32}},
                                     [this, resource](core::Store&, const std::vector<core::Val>& args,
                                                      std::vector<core::Val>& results) -> std::optional<std::string> {
                                       // The argument is the guest's own rep, and the result is a
                                       // new owned handle that stands for it.
                                       results.at(0) = core::Val::of_i32(give(resource, args.at(0).i32(), true));
                                       return std::nullopt;
                                     });
        break;
      default:
        made =
            store_.add_host_function({{CV::i32}, {CV::i32}},
                                     [this, resource](core::Store&, const std::vector<core::Val>& args,
                                                      std::vector<core::Val>& results) -> std::optional<std::string> {
                                       // Asks as a borrow, so the handle remains valid after its
                                       // rep has been read.
                                       Result<std::uint32_t> rep = take(resource, args.at(0).i32(), false);
                                       if (!rep) return rep.error().message();
                                       results.at(0) = core::Val::of_i32(*rep);
                                       return std::nullopt;
                                     });
        break;
    }
    scope.core_funcs.push_back(made);
  }

  // Carries out the definitions in order. A definition can refer only to what earlier ones have
  // pushed, and at() refuses anything further on. A nested component runs through the same
  // function with a scope of its own.
  void run_component(const Component& component, Scope& scope, bool top) {
    for (const Definition& def : component.definitions) {
      std::visit(
          [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, CoreModule>) {
              ++scope.next_module;
            } else if constexpr (std::is_same_v<T, CoreInstance>) {
              core_instance(scope, d);
            } else if constexpr (std::is_same_v<T, CoreTypeDef>) {
              // core types only describe; nothing to bind
            } else if constexpr (std::is_same_v<T, ComponentInstance>) {
              if (d.instantiates) {
                std::map<std::string, ItemVal, std::less<>> args;
                // The arguments are resolved in the outer scope before the inner one exists; the
                // nested component then finds them by import name.
                for (const ComponentInstance::Export& arg : d.args) args[arg.name] = item_of(scope, arg.item);
                const NestedComponent& nested = at(scope.components, d.component, "component");
                Scope inner;
                // Lets the nested component's outer aliases see this scope's types. `inner` lives
                // no longer than this block, and only its exports are moved out.
                inner.types.parent = &scope.types;
                inner.args = &args;
                run_component(*nested, inner, false);
                auto value = std::make_shared<InstanceVal>();
                value->items = std::move(inner.exports);
                scope.instances.push_back(std::move(value));
              } else {
                auto value = std::make_shared<InstanceVal>();
                for (const ComponentInstance::Export& e : d.exports) value->items[e.name] = item_of(scope, e.item);
                scope.instances.push_back(std::move(value));
              }
            } else if constexpr (std::is_same_v<T, Alias>) {
              alias(scope, d);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const Type>>) {
              scope.types.types.push_back(resolve(scope.types, *d));
            } else if constexpr (std::is_same_v<T, Canon>) {
              if (d.kind == Canon::Kind::lift) lift(scope, d);
              else if (d.kind == Canon::Kind::lower) lower(scope, d);
              else resource_canon(scope, d);
            } else if constexpr (std::is_same_v<T, Import>) {
              // The outermost component may import just interfaces, served by the host. A nested
              // one takes any sort of item its parent passed, and `args` is set in that case
              // alone.
              if (top) {
                if (d.desc.kind != ExternDesc::Kind::instance)
                  refuse(fmt::format("import `{}` isn't an interface", d.name));
                import_instance(scope, d);
              } else {
                auto it = scope.args->find(d.name);
                if (it == scope.args->end()) refuse(fmt::format("nested import `{}` isn't given", d.name));
                push_item(scope, it->second);
              }
            } else if constexpr (std::is_same_v<T, Export>) {
              ItemVal item = item_of(scope, d.item);
              scope.exports[d.name] = item;
              push_item(scope, item);  // an export makes a new index in its space
            } else if constexpr (std::is_same_v<T, NestedComponent>) {
              scope.components.push_back(d);
            }
          },
          def);
    }
  }

  void alias(Scope& scope, const Alias& a) {
    switch (a.target) {
      case Alias::Target::export_: {
        const auto& instance = at(scope.instances, a.instance, "instance");
        auto it = instance->items.find(a.name);
        if (it == instance->items.end()) refuse(fmt::format("instance {} has no export `{}`", a.instance, a.name));
        // Checked before the push, since the item goes into the space of its own sort, and a
        // mismatch would shift the indices of two spaces.
        if (it->second.sort != a.sort.sort) refuse(fmt::format("export `{}` is of another sort", a.name));
        push_item(scope, it->second);
        break;
      }
      case Alias::Target::core_export: {
        const CoreInst& instance = at(scope.core_instances, a.instance, "core instance");
        auto it = instance.exports.find(a.name);
        if (it == instance.exports.end())
          refuse(fmt::format("core instance {} has no export `{}`", a.instance, a.name));
        push_core(scope, a.sort.core, it->second);
        break;
      }
      case Alias::Target::outer:
        if (a.sort.sort != Sort::type) refuse("only types may be aliased from outside");
        // outer_count may be 0, which copies one of this scope's own types to a new index.
        scope.types.types.push_back(at(scope.types.outer(a.outer_count).types, a.outer_index, "type"));
        break;
    }
  }

  std::shared_ptr<const Compiled> compiled_;
  Host& host_;
  Budget& budget_;
  core::Store store_;
  mutable Resources resources_;  // a host's resources get their identity when first named
  // One table for the whole run, shared by the nested components; an empty entry is a free slot.
  std::vector<std::optional<HandleEntry>> handles_;
  std::map<std::string, ItemVal, std::less<>> exports_;
};

// Asks the store each time instead of keeping a view, because a guest call in between, such as
// realloc, may have grown the memory.
std::optional<core::MemoryView> GuestSide::memory() {
  if (!func_.memory) return std::nullopt;
  return run_.store().memory(*func_.memory);
}

Result<std::uint32_t> GuestSide::realloc(std::uint32_t old_ptr, std::uint32_t old_size, std::uint32_t align,
                                         std::uint32_t new_size) {
  if (!func_.realloc) return fail("the function has no realloc to pass values with");
  core::Outcome<std::vector<core::Val>> out = run_.store().call(
      *func_.realloc,
      {core::Val::of_i32(old_ptr), core::Val::of_i32(old_size), core::Val::of_i32(align), core::Val::of_i32(new_size)});
  if (auto* fault = std::get_if<core::Fault>(&out)) return fail(fault->message);
  const auto& values = std::get<std::vector<core::Val>>(out);
  // set_options() doesn't check the type of the realloc function, so the number of its results has
  // to be checked here.
  if (values.size() != 1) return fail("realloc gave no pointer");
  return values[0].i32();
}

Result<std::uint32_t> GuestSide::take_own(std::uint32_t resource, std::uint32_t handle) {
  return run_.take(resource, handle, true);
}
Result<std::uint32_t> GuestSide::take_borrow(std::uint32_t resource, std::uint32_t handle) {
  return run_.take(resource, handle, false);
}
Result<std::uint32_t> GuestSide::give_own(std::uint32_t resource, std::uint32_t rep) {
  return run_.give(resource, rep, true);
}
Result<std::uint32_t> GuestSide::give_borrow(std::uint32_t resource, std::uint32_t rep) {
  return run_.give(resource, rep, false);
}

}  // namespace

// Both views point into `name`, so that must outlive them. Only the first `@` splits, and a name
// that ends in `@` gives an empty version, just like one without any.
std::pair<std::string_view, std::string_view> split_version(std::string_view name) {
  const std::size_t at = name.find('@');
  if (at == std::string_view::npos) return {name, {}};
  return {name.substr(0, at), name.substr(at + 1)};
}

Result<std::shared_ptr<const Compiled>> compile_component(std::string_view bytes) {
  ZQV_TRY(Component component, parse_component(bytes));
  auto compiled = std::make_shared<Compiled>();
  compiled->component = std::move(component);
  // Modules are added in the order of their definitions, so the position in `modules` is the
  // module index that core_instance() uses.
  for (const Definition& d : compiled->component.definitions) {
    if (auto* module = std::get_if<CoreModule>(&d)) {
      core::Outcome<core::Module> made = core::compile_module(module->bytes);
      if (auto* fault = std::get_if<core::Fault>(&made)) return fail("a core module is invalid: " + fault->message);
      compiled->modules.push_back(std::get<core::Module>(std::move(made)));
    }
  }
  return std::shared_ptr<const Compiled>(std::move(compiled));
}

// Makes the same checks of interface, functions and resources as import_instance(), but from the
// declarations alone, so a component can be turned down without running any of it.
Result<void> check_imports(const Compiled& compiled, const Host& host) {
  // Instance types by their index, for the imports' declarations; the type
  // index space also grows by aliases and imports and exports of types.
  std::vector<const InstanceType*> types;
  for (const Definition& d : compiled.component.definitions) {
    if (auto* t = std::get_if<std::shared_ptr<const Type>>(&d)) {
      auto* inst = std::get_if<InstanceType>(&(*t)->def);
      // Null for a type that isn't an instance type; it still takes up an index. If an instance
      // type, an alias of a type and another instance type come first, an import of type 2 finds
      // the second one because the alias left a null at 1.
      types.push_back(inst);
    } else if (auto* a = std::get_if<Alias>(&d); a && a->sort.sort == Sort::type) {
      types.push_back(nullptr);
    } else if (auto* e = std::get_if<Export>(&d); e && e->item.sort == Sort::type) {
      types.push_back(nullptr);
    } else if (auto* i = std::get_if<Import>(&d)) {
      if (i->desc.kind != ExternDesc::Kind::instance)
        return fail(fmt::format("import `{}` isn't an interface", i->name));
      const auto [interface, version] = split_version(i->name);
      if (!host.serves(interface, version)) return fail(fmt::format("import `{}` isn't offered", i->name));
      const InstanceType* type = i->desc.index < types.size() ? types[i->desc.index] : nullptr;
      if (!type) return fail(fmt::format("import `{}` has no instance type", i->name));
      for (const Decl& decl : type->decls) {
        // Other declarations ask nothing of the host, and of the exports just functions and
        // resources have to exist there.
        if (decl.kind != Decl::Kind::export_) continue;
        if (decl.desc.kind == ExternDesc::Kind::func && !host.function(interface, decl.name))
          return fail(fmt::format("import `{}` has no function `{}` here", i->name, decl.name));
        if (decl.desc.kind == ExternDesc::Kind::type_sub_resource && !host.has_resource(interface, decl.name))
          return fail(fmt::format("import `{}` has no resource `{}` here", i->name, decl.name));
      }
    }
  }
  return {};
}

// Finds the member names of the instance exported as `name` by following the indices through the
// definitions, without instantiating. Returns nullopt if there is no such export.
std::optional<std::vector<std::string>> exported_instance_members(const Compiled& compiled, std::string_view name) {
  // The member names of each entry of the component's instance index space.
  std::vector<std::vector<std::string>> instances;
  std::vector<NestedComponent> components;
  const auto names_of_exports = [](const Component& c) {
    std::vector<std::string> out;
    for (const Definition& d : c.definitions)
      if (auto* e = std::get_if<Export>(&d)) out.push_back(e->name);
    return out;
  };
  for (const Definition& d : compiled.component.definitions) {
    if (auto* nested = std::get_if<NestedComponent>(&d)) {
      components.push_back(*nested);
    } else if (auto* i = std::get_if<Import>(&d); i && i->desc.kind == ExternDesc::Kind::instance) {
      // An imported instance, like an aliased one below, gets an empty list: its members aren't
      // worked out, but the entry keeps the later indices right.
      instances.emplace_back();
    } else if (auto* a = std::get_if<Alias>(&d); a && a->sort.sort == Sort::instance) {
      instances.emplace_back();
    } else if (auto* ci = std::get_if<ComponentInstance>(&d)) {
      std::vector<std::string> members;
      if (ci->instantiates) {
        if (ci->component < components.size()) members = names_of_exports(*components[ci->component]);
      } else {
        for (const ComponentInstance::Export& e : ci->exports) members.push_back(e.name);
      }
      instances.push_back(std::move(members));
    } else if (auto* e = std::get_if<Export>(&d); e && e->item.sort == Sort::instance) {
      if (e->item.index >= instances.size()) return std::nullopt;
      // Copied first, because push_back may move the vector's elements. The export then takes an
      // index of its own, as it does in run_component().
      std::vector<std::string> members = instances[e->item.index];
      instances.push_back(members);
      if (e->name == name) return members;
    }
  }
  return std::nullopt;
}

// The instance keeps using `host` and `budget` after this returns, since a later call() can reach
// the host and set budget.exceeded; both must outlive it.
Result<std::unique_ptr<Instance>> instantiate(std::shared_ptr<const Compiled> compiled, Host& host, Budget& budget) {
  auto run = std::make_unique<Run>(std::move(compiled), host, budget);
  try {
    run->instantiate_top();
  } catch (const detail::Refusal& refused) {
    // The half-built run is destroyed on return, so the caller gets either a complete instance or
    // just the reason.
    return fail(refused.reason);
  }
  return std::unique_ptr<Instance>(std::move(run));
}

}  // namespace zqv::tools::component
