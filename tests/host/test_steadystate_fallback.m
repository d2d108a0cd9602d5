function test_steadystate_fallback()
  % The simulation fall-back (Newton may take no step by default) reaches the steady state at
  % the default options, against the closed form of the base model's steady state; where a run
  % truly cannot, its warning says what to change.
  P = [0.8 1.3 0.6]; K = [1.1 0.9 1.2 1.05];
  plugins = {@Quorvan, @Quorvan_logp, @Quorvan_o2, @Quorvan_logp_o2};

  % {options, output times, constants, input on at the steady state, what}
  o_sensi = KirvoOptions(); o_sensi.sensi = 1;
  o_spbcg = KirvoOptions(); o_spbcg.linsol = 7;
  o_loose = KirvoOptions(); o_loose.rtol = 1e-6; o_loose.atol = 1e-12;
  runs = {
    KirvoOptions(), [0 2 Inf]', K, false, 'default options'
    o_sensi, [0 0.5 Inf]', [1.1 0.9 3 1.05], true, 'forward sensitivities, input on'
    o_spbcg, [0 2 Inf]', K, false, 'SPBCG in the integrator'
    o_spbcg, [0 0.5 Inf]', [1.1 0.9 3 1.05], true, 'SPBCG in the integrator, input on'
    o_loose, [0 2 Inf]', K, false, 'looser tolerances'
  };
  for r = 1:rows(runs)
    [o, t, k, inputOn, what] = runs{r, :};
    [expected, blocks] = quorvan_steady_state(P, k, inputOn);
    for i = 1:numel(plugins)
      f = plugins{i};
      name = sprintf('%s, %s', func2str(f), what);
      [s, warnings] = quiet_call(f, t, P, k, o);
      check_true(s.status == 0, '%s: status %d (%s)', name, s.status, warnings);
      check_true(s.diagnosis.newton_status == 2, '%s: newton_status %d', name, ...
                 s.diagnosis.newton_status);
      % within twice the integrator's tolerance, entry by entry: the slow third state too
      atol = 1e-16; rtol = 1e-8;
      if ~isempty(o.atol), atol = o.atol; end
      if ~isempty(o.rtol), rtol = o.rtol; end
      units = max(abs(s.x(end, 1:8) - expected) ./ (atol + rtol * abs(expected)));
      check_true(units <= 2, '%s: state at t = Inf %s, closed form %s (%g tolerances off)', name, ...
                 mat2str(s.x(end, 1:8), 10), mat2str(expected, 10), units);
      if numel(s.x(end, :)) == 32
        check_close(s.x(end, 9:32), blocks(:)', 1e-5, '%s: sensitivity blocks at t = Inf', name);
      end
      if o.sensi == 1
        check_close(squeeze(s.sx(end, 1:8, :)), blocks, 1e-5, '%s: sx at t = Inf', name);
      end
    end
  end

  % Runs that cannot reach it: the warning names what to change. The rows before the last
  % stay valid.
  % {options, output times, initial states given, text the warning must hold}
  o_steps = KirvoOptions(); o_steps.maxsteps = 300;
  o_spbcg = KirvoOptions(); o_spbcg.linsol = 7;
  failing = {
    o_steps, [0 2 Inf]', false, 'not at rest after maxsteps (300) steps'
    o_steps, [0 2 Inf]', false, 'raise maxsteps'
    o_steps, [0 2 Inf]', false, 'newton_maxsteps 0'
    % no new integrator for a fall-back from the start time with an iterative linear solver
    o_spbcg, Inf, true, 'needs the dense (1) or KLU (9) linear solver'
  };
  for r = 1:rows(failing)
    [o, t, given, text] = failing{r, :};
    for i = 1:numel(plugins)
      f = plugins{i};
      x0 = struct();
      if given
        % away from the steady state (the logp variants start on it otherwise)
        nx = 8 + 24 * (i > 2);
        x0.x0 = [1 0 0 P(1) * ones(1, 5) zeros(1, nx - 8)]';
      end
      [s, warnings] = quiet_call(f, t, P, K, o, x0);
      check_true(s.status ~= 0 && all(isnan(s.x(end, :))), '%s: status %d', func2str(f), s.status);
      check_true(~isempty(strfind(warnings, text)), '%s: the warning "%s" does not say "%s"', ...
                 func2str(f), warnings, text);
    end
  end
end
