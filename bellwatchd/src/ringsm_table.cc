// The pattern table: grown one record or one event at a time, freed as a whole.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "ringsm.h"

ring_seq *seqs = nullptr;
int num_seqs = 0;

int do_new_seq()
{
    // Growing by one record each time keeps the table exactly num_seqs long. If realloc fails, the
    // old block and num_seqs stay as they were, so the table is still whole and can be freed.
    void *grown = realloc(seqs, sizeof(ring_seq) * (static_cast<size_t>(num_seqs) + 1));
    if (grown == nullptr)
        return 1;
    seqs = static_cast<ring_seq *>(grown);
    // The new record's pointers start null, so ringsm_free_table can free a record that never got
    // an event or a command.
    seqs[num_seqs] = ring_seq{0, -1, 0, nullptr, nullptr};
    num_seqs++;
    return 0;
}

int do_new_event(int type, int min, int max)
{
    // Events and commands always go to the most recently added record, so do_new_seq must have
    // been called first.
    assert(num_seqs > 0);
    ring_seq &seq = seqs[num_seqs - 1];
    void *grown = realloc(seq.event_tab, sizeof(ring_event) * (static_cast<size_t>(seq.num_events) + 1));
    if (grown == nullptr)
        return 1;
    seq.event_tab = static_cast<ring_event *>(grown);
    seq.event_tab[seq.num_events] = ring_event{type, min, max};
    seq.num_events++;
    return 0;
}

int do_set_command(const char *command)
{
    assert(num_seqs > 0);
    // The copy is made before the old command is freed, so a failed strdup leaves the previous
    // command in place; a second command for the same record replaces the first.
    char *copy = strdup(command);
    if (copy == nullptr)
        return 1;
    free(seqs[num_seqs - 1].command);
    seqs[num_seqs - 1].command = copy;
    return 0;
}

void ringsm_free_table(ring_seq *table, int count)
{
    for (int i = 0; i < count; i++) {
        free(table[i].command);
        free(table[i].event_tab);
    }
    free(table);
}

void ringsm_free()
{
    ringsm_free_table(seqs, num_seqs);
    // Resetting both globals lets the next do_new_seq start from an empty table, since realloc on
    // a null pointer allocates fresh.
    seqs = nullptr;
    num_seqs = 0;
}
