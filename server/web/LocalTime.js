// Shows each <time data-local="LOCALE"> of a page in the reader's own time
// zone, in the page's language and digits. The page itself says UTC, which
// is what a reader without scripts sees; the UTC text stays as the title.
(function () {
  'use strict';
  var times = document.querySelectorAll('time[datetime][data-local]');
  for (var i = 0; i < times.length; i++) {
    var when = new Date(times[i].getAttribute('datetime'));
    if (isNaN(when.getTime())) continue;
    var format;
    try {
      format = new Intl.DateTimeFormat(times[i].getAttribute('data-local'), {
        year: 'numeric', month: 'short', day: 'numeric',
        hour: 'numeric', minute: '2-digit', timeZoneName: 'short'
      });
    } catch (e) {
      continue;
    }
    times[i].title = times[i].textContent;
    times[i].textContent = format.format(when);
  }
})();
