function [failures, counts] = fuzz_replay(first, count, varargin)
  % Replays the fuzz calls of seeds first .. first + count - 1 (fuzz_args) through the
  % plug-ins in this session and returns one text per call whose result is wrong: a
  % status-0 result holding NaN or Inf. Calls the plug-ins refuse with an error are fine.
  % counts: the number of calls refused, run with status 0 and run with a failed status.
  %
  % Crashes and hangs cannot be caught inside the session: a watchdog process
  % (fuzz_watchdog.sh) follows the seed of the running call through a progress file
  % and, if the session dies or one call outlasts the time limit, prints that seed
  % and ends the session.
  %
  % Options (name, value): 'limit' seconds per call (30), 'progress' file (a temporary
  % one), 'verbose' true to keep the plug-ins' warnings on.
  opt = struct('limit', 30, 'progress', '', 'verbose', false);
  for i = 1:2:numel(varargin)
    opt.(varargin{i}) = varargin{i + 1};
  end
  remove = '';
  if isempty(opt.progress)
    opt.progress = [tempname(), '.fuzz'];
    remove = 'remove';
  end
  here = fileparts(mfilename('fullpath'));
  write_progress(opt.progress, sprintf('seed %d', first));
  system(sprintf('sh "%s" %d "%s" %d %s </dev/null &', fullfile(here, 'fuzz_watchdog.sh'), ...
                 getpid(), opt.progress, opt.limit, remove));

  state = warning();
  if ~opt.verbose
    warning('off', 'all');
  end
  failures = {};
  counts = struct('refused', 0, 'succeeded', 0, 'failed', 0);
  unwind_protect
    for seed = first:(first + count - 1)
      write_progress(opt.progress, sprintf('seed %d', seed));
      [plugin, args, desc] = fuzz_args(seed);
      if opt.verbose
        printf('fuzz: seed %d: %s\n', seed, desc);
      end
      try
        s = feval(plugin, args{:});
      catch
        counts.refused += 1;
        continue;
      end
      if isstruct(s) && isfield(s, 'status') && s.status == 0
        counts.succeeded += 1;
      else
        counts.failed += 1;
      end
      reason = fuzz_check(s, args);
      if ~isempty(reason)
        failures{end + 1} = sprintf('seed %d: %s (%s)', seed, reason, desc);
        printf('fuzz: FAIL %s\n', failures{end});
        fflush(stdout);
      end
    end
  unwind_protect_cleanup
    warning(state);
    write_progress(opt.progress, 'done');
  end_unwind_protect
end

function write_progress(file, text)
  fid = fopen(file, 'w');
  fprintf(fid, '%s\n', text);
  fclose(fid);
end
