/*
 * Shows the timeserver dialog filled from the in-memory time-server settings and, on "Ok", copies
 * the choices back into those globals. buildDialog creates the components in a Dialog and returns
 * their layout. configureTimeServer runs the form once, then runs it again with the focus on the
 * host entry for as long as "Ok" ends it with the time server on and no host typed. storeSettings
 * reads the checkbox value, the current radio buttons and the entry text only after an "Ok"
 * ending; Escape or "Cancel" leave the globals as they were.
 */
#include "tsdialog.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "formhelper.h"
#include "i18n.h"
#include "timeserver.h"

namespace {

// The period buttons from top to bottom and the word each one stores.
// TRANSLATORS: the four "Resync <period>" texts (and the two protocol texts)
// are padded with blanks to one length so that their buttons line up.
constexpr const char *PERIOD_LABELS[] = {N_("Resync at Boot Time Only"), N_("Resync Hourly "),
                                         N_("Resync Daily  "), N_("Resync Weekly "),
                                         N_("Resync Monthly")};
// Index i stores the word for PERIOD_LABELS[i]. "(none)" at index 0 is not a word resyncPeriodWord
// accepts, so choosing it stages no resync script.
constexpr const char *PERIOD_VALUES[] = {"(none)", "hourly", "daily", "weekly", "monthly"};
constexpr size_t PERIOD_COUNT = std::size(PERIOD_VALUES);

size_t initialPeriodButton()
{
    const char *word = resyncPeriodWord(timeserver_resync);
    // Starts at 1 because "(none)" is never a period word. Null or any other text selects button
    // 0, and "weekly" returns 3.
    for (size_t i = 1; word && i < PERIOD_COUNT; ++i) {
        if (strcmp(PERIOD_VALUES[i], word) == 0)
            return i;
    }
    return 0;
}

struct Dialog {
    newtComponent useCheck;
    char useValue;
    newtComponent ntp;
    newtComponent periods[PERIOD_COUNT];
    newtComponent hostEntry;
    const char *hostValue;
    newtComponent ok;
};

Group buildDialog(Dialog *d)
{
    d->useCheck = newtCheckbox(0, 0, _("Use Timeserver"), using_timeserver ? '*' : ' ', nullptr,
                               &d->useValue);
    d->ntp = newtRadiobutton(0, 0, _("NTP Protocol  "), timeserver_type == 1, nullptr);
    // Passing d->ntp as the previous button puts rdate in the same radio group as ntp.
    newtComponent rdate = newtRadiobutton(0, 0, _("RDATE Protocol"), timeserver_type == 0, d->ntp);
    size_t chosen = initialPeriodButton();
    newtComponent previous = nullptr;
    for (size_t i = 0; i < PERIOD_COUNT; ++i) {
        // Each button is chained to the one before it, and the first gets null, so all five share
        // one group.
        d->periods[i] = newtRadiobutton(0, 0, _(PERIOD_LABELS[i]), i == chosen, previous);
        previous = d->periods[i];
    }
    newtComponent hostLabel = newtLabel(0, 0, _("Timeserver Hostname/IP Addr: "));
    d->hostEntry =
        newtEntry(0, 0, timeserver_host ? timeserver_host : "", 40, &d->hostValue, 0);
    d->ok = newtButton(0, 0, _("Ok"));
    newtComponent cancel = newtButton(0, 0, _("Cancel"));

    Group check = groupMargine(0, 1, compGroup(GROUP_STACKED, 1, d->useCheck, nullptr));
    Group protocols = groupMargine(0, 1, compGroup(GROUP_STACKED, 1, d->ntp, rdate, nullptr));
    // The five buttons are listed by hand here, so this call must change along with PERIOD_COUNT.
    Group periods = groupMargine(
        0, 1, compGroup(GROUP_STACKED, 1, d->periods[0], d->periods[1], d->periods[2],
                        d->periods[3], d->periods[4], nullptr));
    Group host =
        groupMargine(0, 1, compGroup(GROUP_SIDE_BY_SIDE, 0, hostLabel, d->hostEntry, nullptr));
    Group buttons = groupMargine(0, 1, compGroup(GROUP_SIDE_BY_SIDE, 2, d->ok, cancel, nullptr));
    return compGroup(GROUP_STACKED, 1, check, protocols, periods, host, buttons, nullptr);
}

void storeSettings(const Dialog &d)
{
    using_timeserver = d.useValue == '*';
    // Stores 1 (NTP) when the ntp button is the group's current one, else 0 (RDATE).
    timeserver_type = newtRadioGetCurrent(d.ntp) == d.ntp;
    // A null entry value leaves the stored host unchanged.
    if (d.hostValue)
        setTimeServerString(&timeserver_host, d.hostValue);
    // Any button returns its group's current button. The loop stores the matching word, so the
    // third button stores "daily".
    newtComponent period = newtRadioGetCurrent(d.periods[0]);
    for (size_t i = 0; i < PERIOD_COUNT; ++i) {
        if (period == d.periods[i])
            setTimeServerString(&timeserver_resync, PERIOD_VALUES[i]);
    }
}

// Escape backs out even while "Ok" has the focus.
bool endedOnOk(newtComponent form, const Dialog &d)
{
    return !formLeftWithEscape(form) && newtFormGetCurrent(form) == d.ok;
}

// A time server in use needs a host: an empty one would be saved as the
// setting and leave the boot-time resync nothing to ask.
bool lacksHost(const Dialog &d)
{
    return d.useValue == '*' && (!d.hostValue || d.hostValue[0] == '\0');
}

}  // namespace

int configureTimeServer()
{
    Dialog dialog{};
    Group whole = buildDialog(&dialog);
    const char *title = _("Timeserver Options");
    newtComponent form = askUser(ASK_RUN_ONCE, title, nullptr, whole);
    // Each round shows the message and reruns the form. Leaving it with Escape or "Cancel" ends
    // the loop with nothing stored.
    while (endedOnOk(form, dialog) && lacksHost(dialog)) {
        newtWinMessage(const_cast<char *>(title), const_cast<char *>(_("Ok")),
                       const_cast<char *>("%s"), _("Please enter a time server host."));
        newtFormSetCurrent(form, dialog.hostEntry);
        runForm(form);
    }
    if (endedOnOk(form, dialog))
        storeSettings(dialog);
    releaseForm(&form);
    return 0;
}
