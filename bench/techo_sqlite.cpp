// SQLite's ceiling on this disk for the receiver's queue: one autocommit INSERT per event
// into an Eventos table shaped like the receiver's (same columns and indexes), WAL journal,
// synchronous NORMAL or FULL (the receiver's: every commit waits for its fsync), one prepared
// statement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sqlite3.h>

namespace {

// Runs one statement. On failure it prints SQLite's message, or "error" if there is none, and
// frees it; sqlite3_free accepts a null pointer.
bool Ejecuta(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "kestavo-techo-sqlite: %s\n", error ? error : "error");
    sqlite3_free(error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: kestavo-techo-sqlite FILE SECONDS [MAX-ROWS [NORMAL|FULL]]\n"
                             "Insert Eventos rows one autocommit statement at a time for SECONDS\n"
                             "(at most MAX-ROWS, default 5000000) with synchronous NORMAL (the\n"
                             "default) or FULL, and print the rate.\n");
        return 2;
    }
    // atof turns an unreadable SECONDS into 0. The clock check on row 0 then stops the loop at
    // once, and the program reports 0 rows.
    const double segundos = std::atof(argv[2]);
    const long maximo = argc > 3 ? std::atol(argv[3]) : 5000000;
    const std::string sincronia = argc > 4 ? argv[4] : "NORMAL";
    if (sincronia != "NORMAL" && sincronia != "FULL") {
        std::fprintf(stderr, "kestavo-techo-sqlite: synchronous mode must be NORMAL or FULL\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
        std::fprintf(stderr, "kestavo-techo-sqlite: cannot open %s\n", argv[1]);
        return 1;
    }
    // Each step runs only if the one before it succeeded, and the first failure has already been
    // printed by Ejecuta. The synchronous mode and WAL are set before the table exists. The IF NOT
    // EXISTS clauses let a rerun on the same file append to the rows already there.
    if (!Ejecuta(db, ("PRAGMA synchronous=" + sincronia).c_str()) || !Ejecuta(db, "PRAGMA journal_mode=WAL")
        || !Ejecuta(db,
                    "CREATE TABLE IF NOT EXISTS Eventos (Id INTEGER PRIMARY KEY AUTOINCREMENT, FechaHora "
                    "VARCHAR(19) NOT NULL, Protocolo VARCHAR(6), Cuenta VARCHAR(10), Serie VARCHAR(20), IP "
                    "VARCHAR(40), Calificador VARCHAR(1), Evento VARCHAR(3), Particion VARCHAR(2), Zona "
                    "VARCHAR(3), Trama VARCHAR(255), Enviado INTEGER NOT NULL DEFAULT 0, FechaEnvio VARCHAR(19), "
                    "Intentos INTEGER NOT NULL DEFAULT 0, Prioridad INTEGER NOT NULL DEFAULT 0)")
        || !Ejecuta(db, "CREATE INDEX IF NOT EXISTS IdxEventosEnviado ON Eventos (Enviado, Id)")
        || !Ejecuta(db, "CREATE INDEX IF NOT EXISTS IdxEventosCola ON Eventos (Enviado, Prioridad, Id)"))
        return 1;
    // The statement is prepared once and reused for every row; only the four columns that vary and
    // the frame are bound each time.
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO Eventos (FechaHora, Protocolo, Cuenta, Serie, IP, Calificador, Evento, "
                           "Particion, Zona, Trama, Enviado, Intentos, Prioridad) VALUES (?1, 'SIA', ?2, "
                           "'00:1A:2B:00:00:01', '127.0.0.1', '1', '130', ?3, ?4, ?5, 0, 0, 0)",
                           -1, &ins, nullptr)
        != SQLITE_OK) {
        std::fprintf(stderr, "kestavo-techo-sqlite: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    // Every row stores this same frame text; the two adjacent literals join into a single string.
    const std::string trama =
        "\n0000" "0047\"ADM-CID\"0001L0#1234[#1234|1130 01 001][M001A2B000001]_12:00:00,01-01-2025";
    using Reloj = std::chrono::steady_clock;
    const auto inicio = Reloj::now();
    // Converts the seconds given as a double into the steady clock's own duration type, so the
    // deadline compares directly with now().
    const auto fin = inicio + std::chrono::duration_cast<Reloj::duration>(std::chrono::duration<double>(segundos));
    long filas = 0;
    for (; filas < maximo; ++filas) {
        // The clock is read only when the row number is a multiple of 64, so a run can go up to 63
        // inserts past the deadline, but the clock's cost stays out of the rate.
        if ((filas & 63) == 0 && Reloj::now() >= fin)
            break;
        // The buffers hold the formatted values plus their NUL. For example, row 123456 gives
        // account "3456", partition "23" and zone "456".
        char cuenta[8], particion[4], zona[4];
        std::snprintf(cuenta, sizeof cuenta, "%04ld", filas % 10000);
        std::snprintf(particion, sizeof particion, "%02ld", filas / 1000 % 100);
        std::snprintf(zona, sizeof zona, "%03ld", filas % 1000);
        // SQLITE_STATIC is used for the literal and for trama, which both outlive the statement.
        // SQLITE_TRANSIENT makes SQLite copy the stack buffers, which the next row overwrites.
        sqlite3_bind_text(ins, 1, "2025-01-01 12:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, cuenta, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, particion, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, zona, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, trama.c_str(), int(trama.size()), SQLITE_STATIC);
        // No transaction is open, so each step commits by itself. Under FULL, every row therefore
        // waits for its own fsync.
        if (sqlite3_step(ins) != SQLITE_DONE) {
            std::fprintf(stderr, "kestavo-techo-sqlite: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_reset(ins);
    }
    // The elapsed time is taken before finalize and close, so any WAL checkpoint done at close is
    // not counted.
    const double transcurrido = std::chrono::duration<double>(Reloj::now() - inicio).count();
    sqlite3_finalize(ins);
    sqlite3_close(db);
    std::printf("rows:              %ld\n", filas);
    std::printf("seconds:           %.3f\n", transcurrido);
    // The check keeps a zero-length run from dividing by zero.
    std::printf("inserts/s:         %.1f\n", transcurrido > 0 ? double(filas) / transcurrido : 0.0);
    return 0;
}
