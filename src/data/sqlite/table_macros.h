/*
 * Expands one column list into a constexpr array of column descriptions, a row struct, a set
 * struct and a final table class. The list is itself a macro that applies whatever macro it is
 * given to its columns, so CORVANTA_DEFINE_TABLE can run it again for each part. Both structs
 * refer to the same column array, and their visit functions walk the fields in list order, so the
 * n-th visited field belongs to the n-th column description.
 */
#pragma once

#include <array>

#include "data/sqlite/table.h"

// Each table is written once as a column list; these macros make its row record, its update
// set and its table description from that one list.
//   C(field, "sql_name", Type, Nullability, default, since)

#define CORVANTA_FIELD_T(vt, nul) \
  ::corvanta::FieldType<::corvanta::ColumnType::vt, ::corvanta::Nullability::nul>

// The braces value-initialise the field, so a fresh row holds no indeterminate numbers. The list's
// default goes only into the ColumnSpec; a new row does not start with it.
#define CORVANTA_ROW_FIELD(field, sql, vt, nul, def, since) CORVANTA_FIELD_T(vt, nul) field{};
#define CORVANTA_SET_FIELD(field, sql, vt, nul, def, since) \
  ::corvanta::Value<CORVANTA_FIELD_T(vt, nul)> field{};
// Relies on the names self and f of the surrounding visit. The visitor is called as an lvalue and
// not forwarded, so one object sees the whole row and may keep a running column index.
#define CORVANTA_VISIT_FIELD(field, sql, vt, nul, def, since) f(self.field);
// The default is prefixed with the namespace, so the list must give a name or call that lives in
// corvanta; a bare 0 would not compile. The trailing comma separates the entries inside the
// array's braces.
#define CORVANTA_COLUMN_SPEC(field, sql, vt, nul, def, since)                               \
  ::corvanta::ColumnSpec{sql,                                                               \
                         #field,                                                            \
                         ::corvanta::ColumnType::vt,                                        \
                         ::corvanta::Nullability::nul == ::corvanta::Nullability::Nullable, \
                         ::corvanta::def,                                                   \
                         since},
// The column's type comes from ColumnBase alone, so nullability is not part of it. The Table base
// is complete when this is passed, because bases are constructed before members.
#define CORVANTA_TABLE_COLUMN(field, sql, vt, nul, def, since) \
  ::corvanta::Column<::corvanta::ColumnBase<::corvanta::ColumnType::vt>::type> field{this, sql};

// Use it at namespace scope: it defines an inline variable and structs with member templates,
// which a function body cannot hold. With Items as TableT the array is named kItemsColumns.
#define CORVANTA_DEFINE_TABLE(TableT, RowT, SetT, sqlName, COLUMNS, keySql, autoIncrement,  \
                              withRowid, createdByVersion)                                  \
  inline constexpr auto k##TableT##Columns =                                                \
      std::to_array<::corvanta::ColumnSpec>({COLUMNS(CORVANTA_COLUMN_SPEC)});               \
  struct RowT {                                                                             \
    COLUMNS(CORVANTA_ROW_FIELD)                                                             \
    static constexpr std::string_view kTypeName = #RowT;                                    \
    static constexpr const auto& kColumns = k##TableT##Columns;                             \
    static constexpr std::string_view kKey = keySql;                                        \
    static constexpr bool kIsCompanion = false;                                             \
    template <class Self, class F>                                                          \
    static void visit(Self& self, F&& f) {                                                  \
      COLUMNS(CORVANTA_VISIT_FIELD)                                                         \
    }                                                                                       \
    bool operator==(const RowT&) const = default;                                           \
  };                                                                                        \
  struct SetT : ::corvanta::detail::RowidMember<withRowid> {                                \
    COLUMNS(CORVANTA_SET_FIELD)                                                             \
    static constexpr std::string_view kTypeName = #SetT;                                    \
    static constexpr const auto& kColumns = k##TableT##Columns;                             \
    static constexpr std::string_view kKey = keySql;                                        \
    static constexpr bool kIsCompanion = true;                                              \
    template <class Self, class F>                                                          \
    static void visit(Self& self, F&& f) {                                                  \
      COLUMNS(CORVANTA_VISIT_FIELD)                                                         \
    }                                                                                       \
    bool operator==(const SetT&) const = default;                                           \
  };                                                                                        \
  class TableT final : public ::corvanta::Table<RowT, SetT> {                               \
   public:                                                                                  \
    explicit TableT(const void* owner)                                                      \
        : ::corvanta::Table<RowT, SetT>(owner, sqlName, createdByVersion, autoIncrement) {} \
    COLUMNS(CORVANTA_TABLE_COLUMN)                                                          \
  };
