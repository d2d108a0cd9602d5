function out = test_host_errors(call)
  % A warning the user turned into an error ends the call with that error, identifier and all,
  % from wherever in a run it is raised: the integrator's step limit in a forward pass, in the
  % forward or the backward pass of an adjoint run, or the report of a failed run. No second warning follows, and the next call gives what
  % the same call gives in a fresh session.
  %
  % With an argument, in that fresh session: the result of one call.
  if nargin == 1
    out = strip(run_call(call));
    return;
  end
  ref = quorvan_reference();
  t = ref.times;
  nt = numel(t);
  data = struct('Y', ref.y{1}, 'Sigma_Y', ones(nt, 1), 'Z', zeros(10, 0), 'Sigma_Z', zeros(10, 0));
  few = struct('maxsteps', 5);
  fewAdjoint = struct('maxsteps', 5, 'sensi', 1, 'sensi_meth', 2);
  fewBackward = struct('maxstepsB', 5, 'sensi', 1, 'sensi_meth', 2);
  step_limit = 'mxstep steps taken before reaching tout. ';
  % {identifier turned into an error, options, time points, data, end of its message}
  cases = {
    'KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK',   few,        t,            [],   step_limit
    'KIRVO:mex:CVODEA:CVodeF:TOO_MUCH_WORK',  fewAdjoint, t,            data, step_limit
    'KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK',   fewBackward, t,           data, step_limit
    'KIRVO:mex:simulation',                   few,        t,            [],   'KIRVO failed to integrate the forward problem'
  };
  plugins = {'Quorvan', 'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'};
  calls = {};
  for i = 1:numel(plugins)
    for c = 1:rows(cases)
      calls{end+1} = {plugins{i}, cases{c, 2}, cases{c, 3}, cases{c, 4}};
    end
    calls{end+1} = {plugins{i}, struct(), t, []};
  end
  fresh = in_a_fresh_session(calls);

  n = 0;
  for i = 1:numel(plugins)
    name = plugins{i};
    for c = 1:rows(cases)
      n = n + 1;
      id = cases{c, 1};
      what = sprintf('%s, %s', name, id);
      % only the report of a failed run may show besides the error
      all = warning();
      warning('off', 'all');
      warning('on', 'KIRVO:mex:simulation');
      warning('error', id);
      lastwarn('', '');
      check_error(@() run_call(calls{n}), id, cases{c, 5}, '%s', what);
      [~, lastid] = lastwarn();
      warning(all);
      check_true(~strcmp(lastid, 'KIRVO:mex:simulation'), '%s: a second warning followed', what);
      % the same call again, the warning a warning again: as in a fresh session
      all = warning();
      warning('off', 'all');
      again = run_call(calls{n});
      warning(all);
      check_true(again.status < 0, '%s: the call without the error has status %d', what, again.status);
      check_true(isequaln(strip(again), fresh{n}), '%s: the next call differs from a fresh session''s', what);
    end
    n = n + 1;
    plain = run_call(calls{n});
    check_true(plain.status == 0, '%s: a plain call afterwards has status %d', name, plain.status);
    check_true(isequaln(strip(plain), fresh{n}), '%s: a plain call afterwards differs from a fresh session''s', name);
  end
end

function r = run_call(call)
  % call = {plug-in, options as a structure, time points, data as a structure or []}
  o = KirvoOptions();
  fields = fieldnames(call{2});
  for f = 1:numel(fields)
    o.(fields{f}) = call{2}.(fields{f});
  end
  if isempty(call{4})
    r = feval(call{1}, call{3}, [1 1 1], [1 1 1 1], o, [], [], struct());
  else
    d = KirvoData();
    fields = fieldnames(call{4});
    for f = 1:numel(fields)
      d.(fields{f}) = call{4}.(fields{f});
    end
    r = feval(call{1}, call{3}, [1 1 1], [1 1 1 1], o, [], [], struct(), d);
  end
end

function r = strip(r)
  % wall-clock time, the one field that may differ
  r.diagnosis = rmfield(r.diagnosis, 'newton_time');
end

function out = in_a_fresh_session(calls)
  % the results of the calls in a new octave-cli, with this session's plug-ins
  here = fileparts(mfilename('fullpath'));
  plugins = fileparts(which('KirvoOptions'));
  input = [tempname() '.bin'];
  output = [tempname() '.bin'];
  save('-binary', input, 'calls');
  script = sprintf(['addpath(''%s''); addpath(''%s''); load(''%s''); warning(''off'', ''all''); ' ...
                    'out = cell(size(calls)); ' ...
                    'for i = 1:numel(calls), out{i} = test_host_errors(calls{i}); end; ' ...
                    'save(''-binary'', ''%s'', ''out'');'], plugins, here, input, output);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  [status, text] = system(sprintf('"%s" --no-gui --norc --no-history --quiet --eval "%s"', octave, script));
  delete(input);
  if status ~= 0 || ~exist(output, 'file')
    error('the fresh session failed: %s', text);
  end
  loaded = load(output);
  delete(output);
  out = loaded.out;
end
