function kirvo_run_host_test(name)
  % Runs one host test script in this session and ends the session with its outcome:
  % exit status 0 when every check passed, 1 otherwise.
  global KIRVO_FAILURES;
  KIRVO_FAILURES = {};
  try
    feval(name);
  catch err
    KIRVO_FAILURES{end+1} = sprintf('%s aborted: %s', name, err.message);
    for k = 1:numel(err.stack)
      KIRVO_FAILURES{end+1} = sprintf('  at %s line %d', err.stack(k).name, err.stack(k).line);
    end
  end
  if isempty(KIRVO_FAILURES)
    printf('%s: all checks passed\n', name);
    exit(0);
  end
  printf('%s: %d failure(s)\n', name, numel(KIRVO_FAILURES));
  printf('  %s\n', KIRVO_FAILURES{:});
  exit(1);
end
