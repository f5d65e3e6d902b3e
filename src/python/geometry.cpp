// Geometry: the scene builder. Methods that change it take it exclusively, readers take
// it shared; only the meshing calls release the interpreter lock, holding their shared
// borrow meanwhile, so that another thread may read the builder but not change it.

#include <expected>
#include <string>
#include <utility>

#include "python/bind.hpp"
#include "python/classes.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/geometry_methods.hpp"
#include "python/registry.hpp"

namespace tolvex::python {
namespace {

constexpr const char* kGeometryDoc =
    "Geometry(maxh=None, grading=None)\n--\n\n"
    "The geometry builder (`tolvex::Geometry`).\n\n"
    "Solids and sheets are described by a kind and a dict of fields; a `None` argument takes the "
    "default of the library's shape record.";

// An option dict read into its record; what does not fit the record is a ValueError with
// the reader's text.
template <class Options>
Options options_of(nb::handle opts) {
  // The check comes first because to_value accepts any object (a list, a number) and would turn it
  // into a value tree; here a non-dict fails as a TypeError naming `opts` before anything is read.
  require_dict(opts, "opts");
  return unwrap(Options::of_value(to_value(opts)));
}

template <class Result, class Run>
Result run_released(Run&& run) {
  // The empty invalid error only gives `result` something to be assigned over. run() replaces it
  // before unwrap reads it, and an exception from run() leaves without it ever being read.
  std::expected<Result, Error> result = std::unexpected(Error::invalid(""));
  {
    nb::gil_scoped_release release;
    // `run` executes without the interpreter lock, so it must not touch Python objects; everything
    // it needs is converted beforehand by the caller.
    result = run();
  }
  // unwrap is outside the release block because raising sets a Python exception, which needs the
  // lock back.
  return unwrap(std::move(result));
}

// The default pipeline mesher is used; mesh_with and surface_mesh_with take the mesher as an
// argument, so other callers can supply a different one.
nb::object mesh(PyGeometry& self, nb::handle opts) { return mesh_with(self, opts, front::Mesher::pipeline()); }

nb::object surface_mesh(PyGeometry& self, nb::handle opts) {
  return surface_mesh_with(self, opts, front::Mesher::pipeline());
}

nb::tuple add_solid(PyGeometry& self, nb::handle kind, nb::handle fields, nb::handle maxh, nb::handle is_void) {
  BorrowFlag::Exclusive borrow(self.flag);
  // Every argument converts before the fields are read.
  const std::string k = to_text(kind, "kind");
  require_dict(fields, "fields");
  const std::optional<double> h = optional_double(maxh, "maxh");
  const bool v = to_bool(is_void, "void");
  // The fields reach the builder only as a value tree, and the resulting (first, second) reference
  // goes back as a plain tuple of two ints.
  const front::SolidRef ref = unwrap(self.builder.add_solid(k, to_value(fields), h, v));
  return nb::make_tuple(ref.first, ref.second);
}

nb::tuple add_sheet(PyGeometry& self, nb::handle kind, nb::handle fields, nb::handle tag, nb::handle maxh) {
  BorrowFlag::Exclusive borrow(self.flag);
  const std::string k = to_text(kind, "kind");
  require_dict(fields, "fields");
  // A tag outside 0 to 4294967295 is an OverflowError that does not name `tag`.
  const std::uint32_t t = to_u32(tag, "tag");
  const std::optional<double> h = optional_double(maxh, "maxh");
  const front::SheetRef ref = unwrap(self.builder.add_sheet(k, to_value(fields), t, h));
  return nb::make_tuple(ref.first, ref.second);
}

// maxh as a property: reading takes the builder shared; writing converts first, then takes
// it exclusively; a global size once set cannot be unset, so deleting is refused.
void define_maxh(nb::handle cls) {
  nb::object get = nb::cpp_function(
      [](PyGeometry& self) -> nb::object {
        BorrowFlag::Shared borrow(self.flag);
        const std::optional<double> h = self.builder.state().maxh;
        return h ? nb::object(nb::float_(*h)) : nb::none();
      },
      nb::sig("def maxh(self)"));
  nb::object set = nb::cpp_function(
      [](PyGeometry& self, nb::handle value) {
        // The value is converted before the borrow is taken, as the comment above the function
        // says; None is refused here as a TypeError naming `h`.
        const double h = to_double(value, "h");
        BorrowFlag::Exclusive borrow(self.flag);
        unwrap(self.builder.set_maxh(h));
      },
      nb::arg("self"), nb::arg("h").none(), nb::sig("def maxh(self, h)"));
  // With a deleter that always raises, `del g.maxh` gives AttributeError instead of leaving the
  // global size unset.
  nb::object del = nb::cpp_function([](nb::handle) { throw nb::attribute_error("can't delete attribute"); });
  // Calling the built-in property type with getter, setter, deleter and doc builds the descriptor
  // that setattr installs on the class.
  nb::object property = nb::borrow(reinterpret_cast<PyObject*>(&PyProperty_Type));
  nb::setattr(cls, "maxh", property(get, set, del, "The global size, or `None` when there is none."));
}

}  // namespace

nb::object mesh_with(PyGeometry& self, nb::handle opts, const front::Mesher& mesher) {
  BorrowFlag::Shared borrow(self.flag);
  // The options are read while the lock is still held, since to_value calls into Python objects;
  // only the builder's meshing runs without it.
  const front::MeshOptions options = options_of<front::MeshOptions>(opts);
  // The lambda captures `self` and `options` by reference, which is sound because run_released
  // runs it before returning.
  front::Mesh result = run_released<front::Mesh>([&] { return self.builder.mesh(options, mesher); });
  return wrap_mesh(std::move(result));
}

nb::object surface_mesh_with(PyGeometry& self, nb::handle opts, const front::Mesher& mesher) {
  BorrowFlag::Shared borrow(self.flag);
  const front::SurfaceOptions options = options_of<front::SurfaceOptions>(opts);
  front::SurfaceMesh result =
      run_released<front::SurfaceMesh>([&] { return self.builder.surface_mesh(options, mesher); });
  return wrap_surface_mesh(std::move(result));
}

void register_geometry(nb::module_& m) {
  export_class<PyGeometry>(m, "Geometry", [](nb::module_& scope) {
    nb::class_<PyGeometry> cls(scope, "Geometry", nb::is_final(), kGeometryDoc);
    bind::constructor<PyGeometry, [](nb::handle maxh, nb::handle grading) {
      const std::optional<double> h = optional_double(maxh, "maxh");
      const std::optional<double> g = optional_double(grading, "grading");
      // make may refuse the sizes; that refusal surfaces as a ValueError through unwrap.
      return unwrap(front::Geometry::make(h, g));
    }>(cls, "(maxh=None, grading=None)");
    define_maxh(cls);
    bind::method<&mesh>(cls, "mesh($self, opts)",
        "A volume mesh; `opts` holds the `tolvex::MeshOptions` by name,\n"
        "and the options not given take the record's defaults.");
    bind::method<&surface_mesh>(cls, "surface_mesh($self, opts)",
        "A surface mesh only; `opts` holds the `tolvex::SurfaceOptions` by name,\n"
        "and the options not given take the record's defaults.");
    bind::method<&add_solid>(cls, "add_solid($self, kind, fields, maxh=None, void=False)",
        "A solid of kind `kind` (see `tolvex::shapes::Shape::of_kind`)\n"
        "made from its fields by name; the fields not given take the library record's defaults.");
    bind::method<&add_sheet>(cls, "add_sheet($self, kind, fields, tag, maxh=None)",
        "A sheet of kind `kind` (see `tolvex::shapes::Sheet::of_kind`)\nfrom its fields by name.");
    // The edit and selection methods are added to this same class object after the core methods.
    define_edit_methods(cls);
    define_selection_methods(cls);
    bind::hide_constructor(cls);
  });
}

}  // namespace tolvex::python
