// The non-template side of describing record classes (see record_class.h):
// strings, joining a class's descriptors, and the two date types, which are
// stored as structures of one `stamp` with query methods.
#include "engine286/record_class.h"

dbFieldDescriptor* dbDescribeString(dbFieldDescriptor* fd) {
  dbSetStoredForm<char const*>(fd);
  dbFieldDescriptor* chars = new dbFieldDescriptor("[]");
  chars->type = chars->appType = tpInt1;
  chars->storedSize = chars->appSize = chars->alignment = 1;
  fd->components = chars;
  return fd;
}

dbFieldDescriptor* dbJoinFields(std::initializer_list<dbFieldDescriptor*> fields) {
  dbFieldDescriptor* ring = nullptr;
  for (dbFieldDescriptor* fd : fields) ring = dbFieldDescriptor::join(ring, fd);
  return ring;
}

namespace {

// The components of a date type D whose stamp is a member of type S at
// `stampOffset`: the stamp, then its query methods in their usual order.
template <class D, class S>
dbFieldDescriptor* describeDateComponents(size_t stampOffset) {
  typedef int (D::*Method)() const;
  struct NamedMethod {
    char const* name;
    Method method;
  };
  static const NamedMethod methods[] = {
      {"year", &D::year},           {"month", &D::month},         {"day", &D::day},
      {"dayOfYear", &D::dayOfYear}, {"dayOfWeek", &D::dayOfWeek}, {"hour", &D::hour},
      {"minute", &D::minute},       {"second", &D::second},
  };
  dbFieldDescriptor* ring = dbDescribeMember<S>("stamp", stampOffset, dbHashed | dbIndexed);
  for (NamedMethod const& m : methods) {
    ring = dbFieldDescriptor::join(
        ring, describeMethod(new dbFieldDescriptor(m.name, 0, sizeof(int), 0), m.method));
  }
  return ring;
}

dbFieldDescriptor* describeStructure(dbFieldDescriptor* fd, dbFieldDescriptor* components) {
  fd->type = fd->appType = tpStructure;
  fd->components = components;
  return fd;
}

}  // namespace

dbFieldDescriptor* dbDateTime::describeComponents() {
  return describeDateComponents<dbDateTime, int4>(offsetof(dbDateTime, stamp));
}

dbFieldDescriptor* vexlaTDateTime::describeComponents() {
  return describeDateComponents<vexlaTDateTime, real8>(offsetof(vexlaTDateTime, stamp));
}

dbFieldDescriptor* describeField(dbFieldDescriptor* fd, dbDateTime*) {
  return describeStructure(fd, dbDateTime::describeComponents());
}

dbFieldDescriptor* describeField(dbFieldDescriptor* fd, vexlaTDateTime*) {
  return describeStructure(fd, vexlaTDateTime::describeComponents());
}
