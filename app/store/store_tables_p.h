#pragma once
// Private to the table files: the generated SQL of a table and the typed select helpers.

#include "varnel/store/sqlite_db.h"

#include <QList>
#include <initializer_list>
#include <optional>
#include <string>

namespace varnel {

// Builds "SELECT id, <columns> FROM <table> " and the matching upsert once per table, so the
// column order of reads and writes cannot drift apart.
struct TableSql {
    std::string select;     // ends with a blank, ready for a WHERE clause
    std::string insert;     // INSERT OR REPLACE, ?1 = id (NULL for a new row)
    std::string updateById; // UPDATE OR REPLACE ... WHERE id = ?1
    std::string insertNew;  // plain INSERT, ?1 = id (NULL for a new row)
    std::string updateOnly; // UPDATE ... WHERE id = ?1, no conflict handling
    int columnCount = 0;    // with the id; the fixed columns' parameters follow

    // `fixed` columns follow the others in reads and inserts; updates leave them as stored.
    TableSql(const char *table, std::initializer_list<const char *> columns,
             std::initializer_list<const char *> fixed = {})
    {
        std::string list = "id";
        std::string params = "?1";
        std::string sets;
        int n = 2;
        for (const char *c : columns) {
            list += std::string(", ") + c;
            params += ", ?" + std::to_string(n);
            if (!sets.empty())
                sets += ", ";
            sets += std::string(c) + " = ?" + std::to_string(n);
            ++n;
        }
        columnCount = n - 1;
        for (const char *c : fixed) {
            list += std::string(", ") + c;
            params += ", ?" + std::to_string(n);
            ++n;
        }
        select = "SELECT " + list + " FROM " + table + " ";
        insert = std::string("INSERT OR REPLACE INTO ") + table + " (" + list + ") VALUES (" + params + ")";
        updateById = std::string("UPDATE OR REPLACE ") + table + " SET " + sets + " WHERE id = ?1";
        insertNew = std::string("INSERT INTO ") + table + " (" + list + ") VALUES (" + params + ")";
        updateOnly = std::string("UPDATE ") + table + " SET " + sets + " WHERE id = ?1";
    }
};

template <typename Record, typename Read, typename Bind>
QList<Record> selectAll(SqliteDb &db, const std::string &sql, Read read, Bind bind)
{
    auto q = db.query(sql);
    bind(q);
    QList<Record> rows;
    while (q.next())
        rows.append(read(q));
    return rows;
}

template <typename Record, typename Read, typename Bind>
std::optional<Record> selectFirst(SqliteDb &db, const std::string &sql, Read read, Bind bind)
{
    auto q = db.query(sql);
    bind(q);
    if (!q.next())
        return std::nullopt;
    return read(q);
}

} // namespace varnel
